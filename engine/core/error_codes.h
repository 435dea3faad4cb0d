// Engine error codes. The numbers travel between processes and servers and are
// shown to users, so they never change.
#pragma once

#include <cstdint>

namespace kolvex {

// Each constant has to stay on one line in exactly this form: a test reads this header with a
// regular expression and demands a message for each code it finds, except this one and
// KOLVEX_REMOTECALLBACK. Codes must fit 16 bits, so 65535 is the highest possible.
inline constexpr uint16_t KOLVEX_NONE = 0;
inline constexpr uint16_t KOLVEX_BOF = 8705;
inline constexpr uint16_t KOLVEX_EOF = 8706;
inline constexpr uint16_t KOLVEX_KEYORRECDELETED = 8708;
inline constexpr uint16_t KOLVEX_NOCURRREC = 8709;
inline constexpr uint16_t KOLVEX_RECNOTFOUND = 8710;
inline constexpr uint16_t KOLVEX_ENDOFBLOB = 8711;
inline constexpr uint16_t KOLVEX_HEADERCORRUPT = 8961;
inline constexpr uint16_t KOLVEX_FILECORRUPT = 8962;
inline constexpr uint16_t KOLVEX_MEMOCORRUPT = 8963;
inline constexpr uint16_t KOLVEX_INDEXCORRUPT = 8965;
inline constexpr uint16_t KOLVEX_READERR = 9217;
// RaiseWriteError raises this code and WriteFailure returns it negated, as -9218. The cause, such
// as a full disk, is not in the code but in the system error number that goes with it.
inline constexpr uint16_t KOLVEX_WRITEERR = 9218;
inline constexpr uint16_t KOLVEX_RECTOOBIG = 9477;
inline constexpr uint16_t KOLVEX_TABLEFULL = 9479;
inline constexpr uint16_t KOLVEX_DATABASEFULL = 9480;
inline constexpr uint16_t KOLVEX_INTERNALLIMIT = 9482;
inline constexpr uint16_t KOLVEX_INDEXLIMIT = 9487;
inline constexpr uint16_t KOLVEX_FLDLIMIT = 9492;
inline constexpr uint16_t KOLVEX_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t KOLVEX_BLOBLIMIT = 9498;
// The message names the index and the table, so both have to be in the context of the raised
// error.
inline constexpr uint16_t KOLVEX_KEYVIOL = 9729;
inline constexpr uint16_t KOLVEX_MINVALERR = 9730;
inline constexpr uint16_t KOLVEX_MAXVALERR = 9731;
inline constexpr uint16_t KOLVEX_REQDERR = 9732;
// A value no field of its type can hold (a date outside the calendar, a NaN, BCD bytes
// that are no digits): what verify would call damage.
inline constexpr uint16_t KOLVEX_INVALIDVALUE = 9733;
inline constexpr uint16_t KOLVEX_OUTOFRANGE = 9985;
inline constexpr uint16_t KOLVEX_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t KOLVEX_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t KOLVEX_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t KOLVEX_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t KOLVEX_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t KOLVEX_INVALIDPASSWORD = 10015;
inline constexpr uint16_t KOLVEX_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t KOLVEX_INVALIDIDXDESC = 10023;
inline constexpr uint16_t KOLVEX_INVALIDKEY = 10026;
inline constexpr uint16_t KOLVEX_INDEXEXISTS = 10027;
inline constexpr uint16_t KOLVEX_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t KOLVEX_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t KOLVEX_TABLEOPEN = 10031;
inline constexpr uint16_t KOLVEX_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t KOLVEX_NOSUCHFILTER = 10050;
inline constexpr uint16_t KOLVEX_INVALIDFILTER = 10051;
inline constexpr uint16_t KOLVEX_LOCKREADLOCK = 10221;
inline constexpr uint16_t KOLVEX_LOCKREADUNLOCK = 10222;
inline constexpr uint16_t KOLVEX_LOCKWRITELOCK = 10223;
inline constexpr uint16_t KOLVEX_LOCKWRITEUNLOCK = 10224;
inline constexpr uint16_t KOLVEX_READLOCK = 10225;
inline constexpr uint16_t KOLVEX_READUNLOCK = 10226;
inline constexpr uint16_t KOLVEX_WRITELOCK = 10227;
inline constexpr uint16_t KOLVEX_WRITEUNLOCK = 10228;
// The message names the database and not a table, so RaiseTableError would leave that name blank.
inline constexpr uint16_t KOLVEX_TRANSLOCK = 10229;
inline constexpr uint16_t KOLVEX_TRANSUNLOCK = 10230;
inline constexpr uint16_t KOLVEX_LOCKED = 10241;
// A gap in this list is not always a free number: 10243 has a message that shows the session ID,
// though no constant names it.
inline constexpr uint16_t KOLVEX_UNLOCKFAILED = 10242;
inline constexpr uint16_t KOLVEX_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t KOLVEX_RECLOCKFAILED = 10258;
inline constexpr uint16_t KOLVEX_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t KOLVEX_NOTABLOB = 10753;
// OSErrorToEngineCode chooses among these codes by errno: ENOENT gives this one and EACCES gives
// 11013.
inline constexpr uint16_t KOLVEX_OSENOENT = 11010;
inline constexpr uint16_t KOLVEX_OSEMFILE = 11012;
inline constexpr uint16_t KOLVEX_OSEACCES = 11013;
inline constexpr uint16_t KOLVEX_OSEBADF = 11014;
inline constexpr uint16_t KOLVEX_OSENOMEM = 11016;
inline constexpr uint16_t KOLVEX_OSENODEV = 11023;
inline constexpr uint16_t KOLVEX_OSENOTSAM = 11025;
// The fallback in two places: for an errno without a code of its own, such as EOVERFLOW, and for
// an exception that is not an engine error. The message prints the system number, so that number
// has to be pending when the error is raised.
inline constexpr uint16_t KOLVEX_OSUNKNOWN = 11047;
inline constexpr uint16_t KOLVEX_REMOTECOMMLOST = 11276;
inline constexpr uint16_t KOLVEX_REMOTEENCRYPTREQ = 11277;
inline constexpr uint16_t KOLVEX_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t KOLVEX_REMOTECONNECT = 11280;
inline constexpr uint16_t KOLVEX_REMOTENOLOGIN = 11281;
inline constexpr uint16_t KOLVEX_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t KOLVEX_REMOTEADDRESSBLOCK = 11283;
// A marker between server and client that has a constant name but no text; EngineErrorString
// answers it with the unknown-error message.
inline constexpr uint16_t KOLVEX_REMOTECALLBACK = 11284;
inline constexpr uint16_t KOLVEX_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t KOLVEX_REMOTEVERSION = 11286;
inline constexpr uint16_t KOLVEX_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t KOLVEX_REMOTENOTAUTH = 11288;
inline constexpr uint16_t KOLVEX_REMOTENOTADMIN = 11289;
inline constexpr uint16_t KOLVEX_REMOTEINVUSER = 11290;
inline constexpr uint16_t KOLVEX_REMOTENOUSER = 11291;
inline constexpr uint16_t KOLVEX_REMOTEDUPUSER = 11292;
inline constexpr uint16_t KOLVEX_REMOTEINVDB = 11293;
inline constexpr uint16_t KOLVEX_REMOTENODB = 11294;
inline constexpr uint16_t KOLVEX_REMOTEDUPDB = 11295;
inline constexpr uint16_t KOLVEX_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t KOLVEX_REMOTENODBUSER = 11297;
inline constexpr uint16_t KOLVEX_REMOTEDUPDBUSER = 11298;
inline constexpr uint16_t KOLVEX_REMOTEINVREQUEST = 11308;
inline constexpr uint16_t KOLVEX_IMPORTERROR = 11309;
inline constexpr uint16_t KOLVEX_EXPORTERROR = 11310;
inline constexpr uint16_t KOLVEX_REMOTELASTADMIN = 11311;
inline constexpr uint16_t KOLVEX_LOADSTREAMERROR = 11312;
// A request the server gave up by its own rules, by cause (11316 is the SQL trigger's).
inline constexpr uint16_t KOLVEX_REMOTENOROOM = 11317;
inline constexpr uint16_t KOLVEX_REMOTETOOSLOW = 11318;
// The message asks the user to try again later, because other users' requests fill the server's
// memory at that moment.
inline constexpr uint16_t KOLVEX_REMOTESERVERFULL = 11319;
// The numbers do not run in order here, so look through the whole list and the error table before
// choosing a new one.
inline constexpr uint16_t KOLVEX_SAVESTREAMERROR = 11313;
inline constexpr uint16_t KOLVEX_TRIGGERERROR = 11314;
// Filled from Message, Line and Column like KOLVEX_INVALIDFILTER, but without a table name.
inline constexpr uint16_t KOLVEX_SQLPARSE = 11949;
inline constexpr uint16_t KOLVEX_SQLEXEC = 11950;
inline constexpr uint16_t KOLVEX_OLDVERSION = 12035;
inline constexpr uint16_t KOLVEX_BADSIGNATURE = 12036;
inline constexpr uint16_t KOLVEX_SEARCHCOLREQD = 12292;
inline constexpr uint16_t KOLVEX_TABLEEXISTS = 13060;
inline constexpr uint16_t KOLVEX_COMPRESS = 15001;
inline constexpr uint16_t KOLVEX_UNCOMPRESS = 15002;
inline constexpr uint16_t KOLVEX_CANNOTLOADLDDRV = 15878;

}  // namespace kolvex

// The main server's filter requests: filters from a client's packed expression tree or
// answered by the client record by record (callback filters), and their drop,
// activation and deactivation.
//
//   720 request: cursor | size (i32) | packed tree raw(size) | FreeTokens | UseExisting
//                | [one ignored item before 4.11] | CalculateCosts -> handle | level (u8)
//   730 request: cursor | UseExisting | [ignored before 4.11] | CalculateCosts -> handle
//   (the flags and the item between them may be left out together: neither is asked)
//   740-760:     cursor | triple | filter handle -> [execution time (f64)] | position
//
// A tree from the wire is checked before anything evaluates it: its packing by the
// unpacker, its field references, offsets and types by the cursor's filter verifier
// (10051 either way); only then does it become a filter.
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/filter/filter.h"
#include "engine/expr/expr_tree.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_protocol.h"
#include "engine/server/server_requests.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace kolvex {
namespace {

// Clients older than this send one more item before CalculateCosts.
constexpr int64_t kNoExtraFilterItemVersion = 41100;
// Clients from this version read the filter's execution time.
constexpr int64_t kFilterTimeVersion = 40600;
// The filters a cursor holds at most.
constexpr int32_t kMaxCursorFilters = 64;

}  // namespace

void TKOLVEXServerThread::UnpackFilterFlags(bool& UseExisting, bool& CalculateCosts) {
  // The engine's own remote cursor ends its filter requests before these flags; a request
  // without them asks for neither.
  if (FRequest.RemainingSize() == 0) return;
  UseExisting = UnpackBoolean();
  if (FClientVersion < kNoExtraFilterItemVersion) FRequest.SkipUnpack();
  CalculateCosts = UnpackBoolean();
}

bool TKOLVEXServerThread::HandleFilterRequest(TKOLVEXServerSession* Session, uint16_t Code) {
  switch (Code) {
    case REQUEST_ADDEXPRFILTER: DoAddExprFilter(Session); return true;
    case REQUEST_ADDCALLBACKFILTER: DoAddCallbackFilter(Session); return true;
    case REQUEST_DROPFILTER:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER: DoFilterOperation(Session, Code); return true;
    default: return false;
  }
}

void TKOLVEXServerThread::DoAddExprFilter(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  const int32_t size = UnpackInt32();
  std::vector<uint8_t> packed(size_t(std::max(0, FRequest.RemainingSize())));
  const int32_t sent = FRequest.Unpack(packed.data(), int32_t(packed.size()));
  if (size <= 0 || size != sent) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  UnpackBoolean();  // FreeTokens: the tree is the server's own copy, which the filter frees
  bool useExisting = false, calculateCosts = false;
  UnpackFilterFlags(useExisting, calculateCosts);
  if (!cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);

  TKOLVEXExprToken* tree = nullptr;
  ExpressionUnpack(packed.data(), size, tree, KOLVEX_INVALIDFILTER);
  TKOLVEXExprTree owned(tree);
  if (FClientVersion <= kOldTokenTypesVersion) ExpressionFromOldTokenTypes(tree);
  // AddFilter verifies the tree against the cursor's fields and frees it when it refuses
  // it; only a full filter list would be refused before the tree is taken.
  if (cursor->FilterSet().FilterCount() >= kMaxCursorFilters) {
    ErrorContext context;
    context.DatabaseName = cursor->ProperDatabaseName();
    context.TableName = cursor->ProperTableName();
    FServerManager->Engine().RaiseError(KOLVEX_INTERNALLIMIT, context);
  }
  int32_t handle = 0;
  cursor->FilterSet().AddFilter(nullptr, nullptr, owned.release(), true, nullptr, useExisting,
                                calculateCosts, false, false, handle);
  FResultCode = 0;
  BeginPack();
  PackInt32(handle);
  const uint8_t level = uint8_t(cursor->FilterSet().FindFilter(handle)->OptimizeLevel());
  PackRaw(&level, 1);
}

void TKOLVEXServerThread::DoAddCallbackFilter(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  bool useExisting = false, calculateCosts = false;
  UnpackFilterFlags(useExisting, calculateCosts);
  int32_t handle = 0;
  cursor->FilterSet().AddFilter(Session, nullptr, nullptr, false, &ServerFilterCallback,
                                useExisting, calculateCosts, false, false, handle);
  FResultCode = 0;
  BeginPack();
  PackInt32(handle);
}

void TKOLVEXServerThread::DoFilterOperation(TKOLVEXServerSession* Session, uint16_t Code) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  UnpackTriple(cursor);
  const int32_t handle = UnpackInt32();
  double time = 0;
  switch (Code) {
    case REQUEST_DROPFILTER:
      cursor->FilterSet().DropFilter(handle, false);
      break;
    case REQUEST_ACTIVATEFILTER:
      cursor->FilterSet().ActivateFilter(handle);
      time = cursor->FilterSet().FilterExecutionTime();
      break;
    default:
      cursor->FilterSet().DeactivateFilter(handle);
      break;
  }
  FResultCode = 0;
  BeginPack();
  if (Code == REQUEST_ACTIVATEFILTER && FClientVersion >= kFilterTimeVersion) PackDouble(time);
  PackCursorInfo(cursor);
}

}  // namespace kolvex

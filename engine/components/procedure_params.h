// Server procedure parameters between a parameter list and the form they travel in (the
// definitions, one value buffer and the BLOB bytes). What comes from the other end of a
// connection is checked before anything of it is read.
#pragma once

#include <cstdint>

namespace kolvex {
struct TKOLVEXProcedureParams;
}

namespace kolvex::comp {

class TKOLVEXParams;

// Clears Params and fills it from Source. Source is refused with engine error Code,
// Params left empty, unless it has at most 1023 parameters, each of a type a parameter
// can hold, with a value slot of the type's size inside the buffer and, for a BLOB, a
// reference to BLOB bytes of the length it gives.
void UnpackProcedureParams(const TKOLVEXProcedureParams& Source, TKOLVEXParams& Params,
                           uint16_t Code);
// The travelling form of Params (more than 1023 parameters are refused).
void PackProcedureParams(const TKOLVEXParams& Params, TKOLVEXProcedureParams& Dest);

}  // namespace kolvex::comp

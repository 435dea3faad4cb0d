// Texts the files of the voucher form share: the department 0 name and the statements
// of the voucher list.
#pragma once

namespace app::input3 {

inline constexpr const char* kAutoBumon = "自動按分";

// The voucher list holds each voucher once (once per department it has lines in, with
// numbering per department), with its date: one group per voucher, since the lines of
// one voucher may carry different dates. The date is the voucher's earliest; a voucher
// the form saved has one date on every line.
inline constexpr const char* kListOneSequence =
    "Select SNo, Min(hizuke) hizuke From Denpyou1 Group By SNo Order By SNo";
inline constexpr const char* kListPerBumon =
    "Select SNo, Min(hizuke) hizuke, FlgT From Denpyou1 Group By SNo, FlgT Order By SNo";

}  // namespace app::input3

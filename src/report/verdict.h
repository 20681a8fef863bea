// The verdict for the caller: FILE_OK.BBS or FILE_BAD.BBS in MISCPATH.
#pragma once

#include "run/run.h"

namespace velmor {

enum class Verdict { Ok, TooOld, UnpackFailed, UnknownType, Unwanted, Found, NotChecked, Duplicate, None };

// The first verdict whose condition holds, in the order above; None for an
// upload that changed while it was checked.
Verdict ChooseVerdict(const CheckResults& results);

// Writes the verdict file of the chosen verdict and removes the other one;
// writes and removes nothing for Verdict::None, nor for a scanner's verdict
// of an upload that is not in BADDIR. Returns the verdict written, or None.
Verdict WriteVerdictReport(Run& run);

}  // namespace velmor

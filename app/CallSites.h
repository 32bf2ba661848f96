// The address that a run-time error report gives for each call of the driver
// that can fail, in segment 1 (the header reader's is segment 2). They are
// fixed here, not taken from where the calls stand in the source, so that no
// edit of the driver changes what a report says. Calls on one line of the
// original program share its address.
#pragma once

#include "runtime/Raise.h"

namespace Site {
constexpr CallSite QuestionText{1, 0x000C};
constexpr CallSite QuestionKey{1, 0x000E};
constexpr CallSite QuestionEcho{1, 0x000F};
constexpr CallSite QuestionClose{1, 0x0011};
constexpr CallSite QuestionDelete{1, 0x0012};
constexpr CallSite QuestionCreate{1, 0x0014};
constexpr CallSite BannerTitle{1, 0x001B};
constexpr CallSite BannerEmail{1, 0x001C};
constexpr CallSite BannerSite{1, 0x001D};
constexpr CallSite BannerGap{1, 0x001E};
constexpr CallSite UsageLine{1, 0x0022};
constexpr CallSite UsageExample{1, 0x0023};
constexpr CallSite OpenArchive{1, 0x0027};
constexpr CallSite ArchiveFound{1, 0x0028};
constexpr CallSite NotFoundLine{1, 0x0029};
constexpr CallSite NotFoundHint{1, 0x002A};
constexpr CallSite NotFoundClose{1, 0x002B};
constexpr CallSite NotFoundDelete{1, 0x002C};
constexpr CallSite WalkLength{1, 0x0034};
constexpr CallSite WalkEnd{1, 0x0035};
constexpr CallSite ReadHeader{1, 0x0036};
constexpr CallSite WrongFormat{1, 0x0038};
constexpr CallSite OpenOutput{1, 0x003C};
constexpr CallSite OutputLength{1, 0x003E};
constexpr CallSite EntryLength{1, 0x0042};
constexpr CallSite EntryAvailable{1, 0x0043};
constexpr CallSite StepRead{1, 0x004A};
constexpr CallSite StepWrite{1, 0x004B};
constexpr CallSite TailText{1, 0x004F};
constexpr CallSite TailRead{1, 0x0050};
constexpr CallSite TailWrite{1, 0x0051};
constexpr CallSite Extend{1, 0x0052};
constexpr CallSite Written{1, 0x0053};
constexpr CallSite SkipEntry{1, 0x0055};
constexpr CallSite CloseOutput{1, 0x0057};
constexpr CallSite CloseArchive{1, 0x0059};
}  // namespace Site

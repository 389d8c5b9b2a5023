// What the Windows file layer keeps while it holds the interrupts back:
// nothing, as the step lock it holds is the process's own.
#pragma once

namespace fw {

struct TInterruptsHeld {};

}  // namespace fw

// The component's side of the form runtime's notification function, stored by the library's
// set-up entry.
#pragma once

#include <cstdint>

namespace recorder {

class CWaveRecordWnd;

// Request 2007: the instance the runtime knows by these ids, or null (also with no runtime).
CWaveRecordWnd* FindInstance(std::uint32_t windowId, std::uint32_t unitId);
// Request 2000: the instance's window is gone.
void NotifyInstanceGone(std::uint32_t windowId, std::uint32_t unitId);

}  // namespace recorder

// The settings that handlers read and write on components by name.
#pragma once

namespace runtime {

enum class Setting { Caption, AlwaysOnTop, Disabled, Visible, Selection, FileName };

}  // namespace runtime

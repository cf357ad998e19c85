// Compiled against each engine library only to prove that it cannot draw:
// engines have no ImGui include path, so this must not compile.
#include <imgui.h>

#pragma once
// The program's version, set once in the top CMakeLists.txt.

namespace tavik {
const char* version();
}  // namespace tavik

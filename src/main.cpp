#include <clocale>
#include <span>

#include "app/run.hpp"

int main(int argc, char** argv) {
  // Archive and text handling expect UTF-8 file names whatever the user's locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  return tavik::app::Run(std::span<char*>(argv, static_cast<size_t>(argc)));
}

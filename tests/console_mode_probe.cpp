// Prints the console's input mode, after an optional pause in milliseconds,
// for the tests that check what runs of the program leave behind.
#include <cstdio>
#include <cstdlib>

#include "platform/win32_headers.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    Sleep(static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)));
  }
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) {
    std::fputs("console input mode: none\n", stdout);
    return 1;
  }
  std::printf("console input mode: %#lx\n", static_cast<unsigned long>(mode));
  CloseHandle(input);
  return 0;
}

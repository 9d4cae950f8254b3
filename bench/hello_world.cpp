// The yardstick for start-up: a C++ hello world built with the program's own
// flags (and so linked with the same C++ runtime).
#include <iostream>

int main() {
    std::cout << "hello, world\n";
    return 0;
}

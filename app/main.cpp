#include <cstdio>

int main() {
    std::puts("Moltbell: the desktop widget is not built yet; the core library is.");
    return 0;
}

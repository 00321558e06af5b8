#include <cstdio>
int main() { std::puts("vesk-backend: not built yet"); return 1; }

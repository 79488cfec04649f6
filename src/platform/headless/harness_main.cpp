#include <cstdio>

// Placeholder until the stdio shell lands.
int main()
{
    std::fputs("tamberlyn-harness: not built yet\n", stderr);
    return 1;
}

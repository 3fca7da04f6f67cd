#include <cstdio>

int main()
{
    std::puts("Talvaro");
    return 0;
}

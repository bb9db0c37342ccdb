#include <cstdio>

int main()
{
    printf("vorn %s\n", VORN_VERSION);
    return 0;
}

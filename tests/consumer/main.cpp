// A program outside the project that uses the installed package.
#include <moxcadexentry.h>

#include <cstdio>

int main()
{
    MoxCadexEntryPtr bare(new MoxCadexEntry);
    // A bare entry is a separator and not valid.
    if (!bare->isSeparator() || bare->isValid()) {
        std::puts("unexpected entry state");
        return 1;
    }
    std::puts("consumer ok");
    return 0;
}

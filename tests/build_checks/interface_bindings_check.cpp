// Fails when a command signature or a typed event names an interface type that is not
// registered; with a path, writes the bindings description (types, commands, events) there.

#include "commands/interface_bindings.hpp"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    auto bindings = talvaro::commands::interface_bindings();
    if (!bindings) {
        std::fprintf(stderr, "interface bindings: %s\n", bindings.error().display().c_str());
        return 1;
    }
    if (argc > 1) {
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out << bindings->dump(2) << '\n';
        if (!out) {
            std::fprintf(stderr, "interface bindings: could not write %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}

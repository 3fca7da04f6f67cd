// Built twice by the build checks: as it stands it must compile; with TALVARO_DROP_RESULT defined
// it drops a fallible result unread, which the build must refuse.
#include "core/result.hpp"

#include <string>

namespace {

talvaro::core::Result<int, std::string> parse(bool ok)
{
    if (!ok)
        return std::unexpected(std::string("refused"));
    return 1;
}

}  // namespace

int main()
{
#ifdef TALVARO_DROP_RESULT
    parse(false);
#else
    talvaro::core::discard(parse(false));
#endif
    return parse(true).value() == 1 ? 0 : 1;
}

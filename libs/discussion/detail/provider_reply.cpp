/*
 * Answers whether the activity is still watched; a missing or closed interest counts as unwatched,
 * whatever value it last held.
 */
#include "discussion/detail/provider_reply.hpp"

namespace talvaro::discussion {

bool ProviderReply::abandon()
{
    abandoned = true;
    return interest_now();
}

bool ProviderReply::interest_now()
{
    if (!interest)
        return false;
    const bool value = interest->borrow_and_update();
    return value && !interest->is_closed();
}

}  // namespace talvaro::discussion

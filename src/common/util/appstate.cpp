/*
 * Holds the closing flag; the release store pairs with acquire loads across threads.
 */
#include "appstate.h"

#include <atomic>

namespace {
std::atomic<bool> g_appClosing{false};
}

bool AppClosing() noexcept
{
    return g_appClosing.load(std::memory_order_acquire);
}

void SetAppClosing(bool closing) noexcept
{
    g_appClosing.store(closing, std::memory_order_release);
}

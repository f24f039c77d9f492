#include "jsonblockallocator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// What one thread's cache keeps of a class; beyond it pieces go back to malloc. Under
// AddressSanitizer all of them do, so that a use after free is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kClassBudget = 0;
#else
constexpr std::size_t kClassBudget = std::size_t(16) << 20;
#endif

} // namespace

thread_local JsonBlockAllocator::Reaper JsonBlockAllocator::t_reaper;

JsonBlockAllocator::Reaper::~Reaper()
{
    t_cache.gone = true;
    for (PieceStack &stack : t_cache.stacks) {
        for (std::uint32_t i = 0; i < stack.count; ++i)
            std::free(stack.pieces[i]);
        std::free(stack.pieces);
        stack = PieceStack{};
    }
}

void *JsonBlockAllocator::fromMalloc(std::size_t bytes)
{
    void *p = std::malloc(bytes);
    if (!p)
        throw std::bad_alloc();
    return p;
}

bool JsonBlockAllocator::growStack(PieceStack &stack, std::size_t limit) noexcept
{
    if (stack.capacity >= limit || t_cache.gone)
        return false;
    if (!t_cache.reaperSet) {
        // The reaper's construction registers its destructor for this thread.
        static_cast<void>(&t_reaper);
        t_cache.reaperSet = true;
    }
    const std::size_t capacity =
        std::min<std::size_t>(limit, std::max<std::size_t>(256, std::size_t(stack.capacity) * 2));
    void *grown = std::realloc(static_cast<void *>(stack.pieces), capacity * sizeof(void *));
    if (!grown)
        return false;
    stack.pieces = static_cast<void **>(grown);
    stack.capacity = std::uint32_t(capacity);
    return true;
}

void JsonBlockAllocator::giveSlow(void *piece, std::size_t bytes) noexcept
{
    if (bytes <= kLargestClass) {
        const std::size_t k = classOf(bytes);
        PieceStack &stack = t_cache.stacks[k];
        if (stack.count < stack.capacity || growStack(stack, kClassBudget / kClassSize[k])) {
            stack.pieces[stack.count++] = piece;
            return;
        }
    }
    std::free(piece);
}

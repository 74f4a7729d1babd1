/*
 * Combines a base modifier mask with the lock masks, dropping duplicates: base 12, caps 2 and num
 * 0 give 12, 14.
 */
#include "shortcut.h"

#include <algorithm>

namespace tavori {

std::vector<unsigned> lock_variants(unsigned base, unsigned caps_lock_mask, unsigned num_lock_mask) {
    std::vector<unsigned> out;
    for (unsigned extra : {0u, caps_lock_mask, num_lock_mask, caps_lock_mask | num_lock_mask}) {
        unsigned mask = base | extra;
        if (std::find(out.begin(), out.end(), mask) == out.end()) out.push_back(mask);
    }
    return out;
}

}  // namespace tavori

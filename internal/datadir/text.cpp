// Unicode text rules: White_Space trimming and simple-case-folding comparison.
#include <unicode/uchar.h>

#include "datadir/datadir_internal.h"
#include "errs/quote.h"
#include "utf8/utf8.h"

namespace datadir {

std::string trimSpace(std::string_view text) { return std::string(utf8::TrimSpace(text)); }

bool isBlank(std::string_view text) { return trimSpace(text).empty(); }

bool equalFold(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        size_t sa = 0, sb = 0;
        const int ra = errs::DecodeRune(a, sa);
        const int rb = errs::DecodeRune(b, sb);
        if (ra < 0 || rb < 0) {
            // A byte that is not valid UTF-8 matches only the same byte.
            if (ra >= 0 || rb >= 0 || a[0] != b[0]) return false;
        } else if (ra != rb && u_foldCase(ra, U_FOLD_CASE_DEFAULT) != u_foldCase(rb, U_FOLD_CASE_DEFAULT)) {
            return false;
        }
        a.remove_prefix(sa);
        b.remove_prefix(sb);
    }
    return a.empty() && b.empty();
}

}  // namespace datadir

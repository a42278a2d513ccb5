/*
 * Renders a header and rows as aligned lines in two passes: the first measures the columns in
 * bytes, the second pads and writes line by line, stopping at the first failed write.
 */
#include "table.h"

#include <algorithm>

namespace ravlo {
namespace {

std::string assemble(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += "  ";
        line += cells[i];
        // With widths {5, 3}, a first cell "ab" gets 3 blanks here and the next cell adds the 2
        // separating ones.
        if (i + 1 < cells.size() && i < widths.size() && widths[i] > cells[i].size()) {
            line.append(widths[i] - cells[i].size(), ' ');
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    return line;
}

}  // namespace

errs::error writeTable(writer& out, const std::vector<std::string>& header,
                       const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& name : header) widths.push_back(name.size());
    for (const auto& row : rows) {
        // The header fixes the number of measured columns: a row's surplus cells are still
        // printed, but without padding.
        for (size_t j = 0; j < row.size() && j < widths.size(); ++j) widths[j] = std::max(widths[j], row[j].size());
    }
    if (errs::error e = writeOutput(out, assemble(header, widths))) return e;
    for (const auto& row : rows) {
        if (errs::error e = writeOutput(out, assemble(row, widths))) return e;
    }
    return nullptr;
}

}  // namespace ravlo

// Text tables: byte widths, the two-blank gutter, the unpadded last cell, trimmed trailing blanks.
#include <gtest/gtest.h>

#include "table.h"

namespace {

// Runs writeTable on a header and rows and compares the complete text, then checks how it reports
// a failing writer. A column is as wide as its longest cell in bytes, header included, and two
// blanks follow it.
struct Case {
    const char* name;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::string want;
};

}  // namespace

// In the worked example "a.txt" makes the first column 5 wide, so "NAME" gets 3 blanks: 1 of
// padding and 2 of gutter. "中" is 3 bytes in UTF-8, hence 4 blanks after "A".
TEST(Table, Layouts) {
    const Case cases[] = {
        {"worked example", {"NAME", "TYPE", "SIZE", "MODIFIED"}, {{"a.txt", "file", "12", ""}},
         "NAME   TYPE  SIZE  MODIFIED\na.txt  file  12\n"},
        {"no rows", {"ID", "HOST"}, {}, "ID  HOST\n"},
        {"short row", {"A", "B", "C"}, {{"xxxx"}}, "A     B  C\nxxxx\n"},
        {"long cell widens header", {"ID", "N"}, {{"abcdef", "1"}, {"a", "2"}}, "ID      N\nabcdef  1\na       2\n"},
        {"empty middle column", {"A", "EMPTY", "C"}, {{"1", "", "3"}}, "A  EMPTY  C\n1         3\n"},
        {"trailing blanks of last cell", {"A", "B"}, {{"x", "y  "}}, "A  B\nx  y\n"},
        {"tab stays", {"A", "B"}, {{"x", "y\t"}}, "A  B\nx  y\t\n"},
        {"bytes not characters", {"A", "B"}, {{"中", "x"}}, "A    B\n中  x\n"},
        {"cells beyond header", {"A"}, {{"1", "2"}}, "A\n1  2\n"},
        {"line break in cell", {"A", "B"}, {{"x\ny", "z"}}, "A    B\nx\ny  z\n"},
    };
    for (const auto& c : cases) {
        ravlo::stringWriter out;
        EXPECT_EQ(ravlo::writeTable(out, c.header, c.rows), nullptr);
        EXPECT_EQ(out.text, c.want) << c.name;
    }
}

namespace {
struct failingWriter : ravlo::writer {
    int writes = 0;
    errs::error write(std::string_view) override {
        ++writes;
        return errs::FromErrno(ENOSPC);
    }
};
}  // namespace

TEST(Table, StopsAtFirstFailedWrite) {
    failingWriter out;
    auto e = ravlo::writeTable(out, {"A"}, {{"1"}, {"2"}});
    EXPECT_EQ(errs::text(e), "write output: no space left on device");
    // One header and two rows would need further writes; the count shows that nothing is attempted
    // after the first error, which is returned with "write output" in front.
    EXPECT_EQ(out.writes, 1);
}

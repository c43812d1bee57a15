#include "RegFile.h"
#include "RegFileEdit.h"
#include "RegSyntax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {
constexpr const char* kKey = "Software\\Rd Instruments\\WinRiver\\Settings";
constexpr int64_t kNow = 1700000000;

std::string Edit(const std::string& file, const std::vector<RegTextValue>& values) {
    const auto out = EditRegKey(file, kKey, values, kNow);
    EXPECT_TRUE(out.has_value());
    return out.value_or("");
}

std::string ReadBack(const std::string& file, const std::string& name) {
    const RegFile reg = RegFile::Parse(file);
    const RegValue* value = reg.FindValue(kKey, name);
    if (!value)
        return "<missing>";
    EXPECT_EQ(value->type, kRegSz) << name;
    return value->data;
}
} // namespace

TEST(QuoteRegText, WritesWhatWineWrites) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> quoted;
    };
    const Case cases[] = {
        {"plain", "COM1", R"("COM1")"},
        {"empty", "", R"("")"},
        {"backslashes doubled", R"(C:\Data\)", R"("C:\\Data\\")"},
        {"quote escaped", R"(a"b)", R"("a\"b")"},
        {"line controls by letter", "a\nb\rc\td", R"("a\nb\rc\td")"},
        {"other control as code point", "\x01", R"("\x0001")"},
        {"latin-1 letter",
         "Donn\xc3\xa9"
         "es",
         R"("Donn\x00e9es")"},
        {"hex digit after an escape stays outside it",
         "\xc3\xa9"
         "a1",
         R"("\x00e9a1")"},
        {"euro from Windows-1252's upper half", "\xe2\x82\xac 5", R"("\x20ac 5")"},
        {"OE ligature", "\xc5\x92uvres", R"("\x0152uvres")"},
        {"no Windows-1252 character", "\xe6\x95\xb0", std::nullopt},
        {"a letter beyond Windows-1252", "\xc4\x80", std::nullopt},
        {"not UTF-8", "caf\xe9", std::nullopt},
        {"overlong form", "\xc0\xaf", std::nullopt},
        {"cut sequence", "\xe2\x82", std::nullopt},
        {"surrogate", "\xed\xa0\x80", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteRegText(c.text), c.quoted) << c.name;
}

TEST(EditRegKey, ChangesOnlyTheValuesOfTheKey) {
    struct Case {
        const char* name;
        std::string before;
        std::vector<RegTextValue> values;
        std::string after;
    };
    const std::string head = "WINE REGISTRY Version 2\r\n;; All keys relative to \\\\User\r\n\r\n";
    const std::string other = "[Software\\\\Other] 1\r\n\"ADCP Baud Rate\"=\"1200\"\r\n\r\n";
    const Case cases[] = {
        {"value replaced in place, spacing before it and CRLF kept",
         head + other +
             "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\r\n"
             "  \"ADCP Baud Rate\" =  \"9600\"  \r\n"
             "\"ADCP COM Port\"=\"COM2\"\r\n",
         {{"ADCP Baud Rate", "115200"}},
         head + other +
             "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\r\n"
             "  \"ADCP Baud Rate\" =  \"115200\"\r\n"
             "\"ADCP COM Port\"=\"COM2\"\r\n"},
        {"names and key match whatever their letter case; the file's spelling stays",
         head + "[software\\\\rd instruments\\\\winriver\\\\SETTINGS] 5\r\n\"adcp com "
                "port\"=\"COM2\"\r\n",
         {{"ADCP COM Port", "COM7"}},
         head + "[software\\\\rd instruments\\\\winriver\\\\SETTINGS] 5\r\n\"adcp com "
                "port\"=\"COM7\"\r\n"},
        {"a missing value follows the section's last line, before blank lines and other keys",
         head +
             "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\r\n#time=1d\r\n"
             "\"ADCP COM Port\"=\"COM2\"\r\n; note\r\n\r\n" +
             other,
         {{"ADCP COM Port", "COM1"}, {"ADCP Baud Rate", "9600"}},
         head +
             "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\r\n#time=1d\r\n"
             "\"ADCP COM Port\"=\"COM1\"\r\n; note\r\n\"ADCP Baud Rate\"=\"9600\"\r\n\r\n" +
             other},
        {"the section's last line keeps its own line end, and the added lines take it",
         "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\n"
         "; from another editor\r\n\n",
         {{"ADCP COM Port", "COM1"}},
         "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\n"
         "; from another editor\r\n\"ADCP COM Port\"=\"COM1\"\r\n\n"},
        {"a missing key is added at the end, after a line end the file lacked",
         "WINE REGISTRY Version 2\n[A] 1\n\"x\"=\"y\"",
         {{"ADCP COM Port", "COM1"}},
         "WINE REGISTRY Version 2\n[A] 1\n\"x\"=\"y\"\n\n"
         "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1700000000\n"
         "#time=1da1747c66d0000\n\"ADCP COM Port\"=\"COM1\"\n"},
        {"a hex list is replaced with its continuation lines",
         "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\n"
         "\"ADCP Baud Rate\"=hex(1):39,00,\\\n  36,00,\\\n  30,00\n\"Z\"=\"1\"\n",
         {{"ADCP Baud Rate", "4800"}},
         "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\n"
         "\"ADCP Baud Rate\"=\"4800\"\n\"Z\"=\"1\"\n"},
        {"another key's continuation line that looks like a header is no header",
         "WINE REGISTRY Version 2\n[A] 1\n\"b\"=hex:01,\\\n[Software\\\\Rd "
         "Instruments\\\\WinRiver\\\\Settings] 5\n"
         "\"ADCP COM Port\"=\"COM2\"\n",
         {{"ADCP COM Port", "COM1"}},
         "WINE REGISTRY Version 2\n[A] 1\n\"b\"=hex:01,\\\n[Software\\\\Rd "
         "Instruments\\\\WinRiver\\\\Settings] 5\n"
         "\"ADCP COM Port\"=\"COM2\"\n\n"
         "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1700000000\n"
         "#time=1da1747c66d0000\n\"ADCP COM Port\"=\"COM1\"\n"},
        {"a repeated section: each copy changed, a missing value added to the last",
         "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\n"
         "\"ADCP COM Port\"=\"COM2\"\n[B] 1\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] "
         "6\n"
         "\"ADCP COM Port\"=\"COM3\"\n",
         {{"ADCP COM Port", "COM1"}, {"Use Software Break", "0"}},
         "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\n"
         "\"ADCP COM Port\"=\"COM1\"\n[B] 1\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] "
         "6\n"
         "\"ADCP COM Port\"=\"COM1\"\n\"Use Software Break\"=\"0\"\n"},
        {"an empty value at the end of the file",
         "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\n\"ADCP "
         "COM Port\"=",
         {{"ADCP COM Port", "COM1"}, {"ADCP Baud Rate", "1"}},
         "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\n"
         "\"ADCP COM Port\"=\"COM1\"\n\"ADCP Baud Rate\"=\"1\""},
        {"a malformed header ends the section; its values are not the key's",
         "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\n"
         "\"ADCP COM Port\"=\"COM2\"\n[Software\\\\Rd Instruments\n\"ADCP Baud Rate\"=\"1\"\n",
         {{"ADCP COM Port", "COM1"}, {"ADCP Baud Rate", "2"}},
         "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 5\n"
         "\"ADCP COM Port\"=\"COM1\"\n\"ADCP Baud Rate\"=\"2\"\n[Software\\\\Rd Instruments\n"
         "\"ADCP Baud Rate\"=\"1\"\n"},
    };
    for (const Case& c : cases) {
        const std::string out = Edit(c.before, c.values);
        EXPECT_EQ(out, c.after) << c.name;
        for (const RegTextValue& v : c.values)
            EXPECT_EQ(ReadBack(out, v.name), v.text + '\0') << c.name << ": " << v.name;
        EXPECT_EQ(Edit(out, c.values), out) << c.name << ": a second edit changes nothing";
    }
}

TEST(EditRegKey, RefusesWhatIsNoRegistryFile) {
    for (const std::string& text :
         {""s, "\n"s, "REGEDIT4\n[A]\n"s, "\xef\xbb\xbfWINE REGISTRY Version 2\n"s})
        EXPECT_FALSE(EditRegKey(text, kKey, {{"a", "b"}}, kNow).has_value()) << text;
}

TEST(NewRegFile, IsAFileOfWinesOwnFormThatReadsBack) {
    const std::vector<RegTextValue> values{{"ADCP COM Port", "COM1"},
                                           {"Current Output Directory", "Z:\\home\\t\\\"q\"\\"},
                                           {"Current Filename Prefix", "Donn\xc3\xa9"
                                                                       "es"}};
    const std::string file = NewRegFile(kKey, values, kNow);
    EXPECT_EQ(file.substr(0, file.find("\n\n") + 2),
              "WINE REGISTRY Version 2\n;; All keys relative to "
              "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n");
    EXPECT_EQ(ReadBack(file, "ADCP COM Port"), "COM1\0"s);
    EXPECT_EQ(ReadBack(file, "Current Output Directory"), "Z:\\home\\t\\\"q\"\\\0"s);
    EXPECT_EQ(ReadBack(file, "Current Filename Prefix"), "Donn\xe9"
                                                         "es\0"s);
    EXPECT_THROW(NewRegFile(kKey, {{"a", "\xff"}}, kNow), std::invalid_argument);
}

// The reader skips a value line too long to hold; the editor leaves it and adds the value after
// it, where the reader finds it.
TEST(EditRegKey, AValueLineTooLongToHoldStaysAndTheValueIsAdded) {
    const std::string before = "WINE REGISTRY Version 2\n"
                               "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1\n"
                               "\"ADCP COM Port\"=\"" +
                               std::string(size_t{2} << 20, 'x') + "\"\n\n";
    const std::string after = Edit(before, {{"ADCP COM Port", "COM1"}});
    EXPECT_EQ(after, before.substr(0, before.size() - 1) + "\"ADCP COM Port\"=\"COM1\"\n\n");
    EXPECT_EQ(ReadBack(after, "ADCP COM Port"), "COM1\0"s);
}

namespace {
// Gives `first` at the first reading and `second` after a rewind; fails after `failAt` bytes.
class ChangingSource : public RegByteSource {
public:
    ChangingSource(std::string first, std::string second, size_t failAt = SIZE_MAX)
        : m_first(std::move(first)), m_second(std::move(second)), m_failAt(failAt) {}
    size_t Read(char* to, size_t size) override {
        const std::string& text = m_rewound ? m_second : m_first;
        size = std::min({size, text.size() - m_at, m_failAt - std::min(m_failAt, m_at)});
        if (size == 0 && m_at < text.size())
            m_failed = true;
        text.copy(to, size, m_at);
        m_at += size;
        return size;
    }
    bool Failed() const override { return m_failed; }
    bool Rewind() override {
        m_rewound = true;
        m_at = 0;
        return true;
    }

private:
    std::string m_first, m_second;
    size_t m_failAt;
    size_t m_at = 0;
    bool m_rewound = false;
    bool m_failed = false;
};
} // namespace

// Read twice, the file must be the same both times: a change in between, or a failed read, gives
// no file at all rather than one pieced together from two.
TEST(RegKeyEdit, AFileThatChangesOrFailsBetweenTheTwoReadingsGivesNoFile) {
    const std::string file = "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\"
                             "Settings] 1\n\"ADCP COM Port\"=\"COM2\"\n";
    const struct {
        const char* name;
        std::string second;
        size_t failAt;
        RegKeyEdit::Status status;
        bool written;
    } rows[] = {
        {"the same file", file, SIZE_MAX, RegKeyEdit::Status::Ready, true},
        {"longer", file + "\n", SIZE_MAX, RegKeyEdit::Status::Ready, false},
        {"shorter", file.substr(0, file.size() - 1), SIZE_MAX, RegKeyEdit::Status::Ready, false},
        {"unreadable past the header", file, 30, RegKeyEdit::Status::ReadFailed, false},
    };
    for (const auto& row : rows) {
        ChangingSource in(file, row.second, row.failAt);
        const RegKeyEdit edit(in, kKey, {{"ADCP COM Port", "COM1"}}, kNow);
        EXPECT_EQ(edit.GetStatus(), row.status) << row.name;
        std::string out;
        EXPECT_EQ(edit.Write(in, [&](std::string_view bytes) { out.append(bytes); }), row.written)
            << row.name;
        if (row.written) {
            EXPECT_EQ(out, Edit(file, {{"ADCP COM Port", "COM1"}})) << row.name;
        }
    }
}

// The reader takes the file in pieces of 64 KiB: a line, and a "\r\n", may be split between two.
TEST(EditRegKey, LinesSplitBetweenTheReadersPiecesEditAsWhole) {
    for (size_t pad = 65500; pad < 65560; ++pad) {
        const std::string head = "WINE REGISTRY Version 2\r\n;" + std::string(pad, 'p') + "\r\n";
        const std::string before = head +
                                   "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1\r\n"
                                   "\"ADCP COM Port\"=\"COM2\"\r\n"
                                   "\"ADCP Baud Rate\"=\"9600\"\r\n";
        std::string expected = before;
        expected.replace(expected.find("\"COM2\""), 6, "\"COM7\"");
        EXPECT_EQ(Edit(before, {{"ADCP COM Port", "COM7"}}), expected) << pad;
        EXPECT_EQ(ReadBack(expected, "ADCP Baud Rate"), "9600\0"s) << pad;
    }
}

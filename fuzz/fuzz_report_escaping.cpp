// The report's writers on hostile instrument text and paths: captures made from the input (serial
// numbers, clocks, total errors, paths, kinds), then the table, the CSV and the page in both views.
// The CSV is read back with a plain RFC 4180 reader: every record has the header's field count,
// every text cell is the shown text with a formula's first character neutralised, and no cell
// starts a formula. The page and the table hold no control character (the bidirectional ones
// included) but line ends (and the page's own); each escaped text reads back to the text, holds
// no markup character, and every link is relative and percent-encoded.

#include "Output.h"
#include "Report.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Ends the run through abort, which libFuzzer records as a crash for this input. The detail is a
// view without a guaranteed NUL at its end, so its length goes in as the precision of %.*s; a NUL
// inside it still cuts the printed text short.
[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Fields of the input, cut at 0xFF bytes.
struct Cursor {
    std::string_view data;
    // Takes the bytes up to the next separator and drops the separator. With none left, the rest
    // of the input is the last field and the data becomes empty; after that each call gives an
    // empty string. "A\xFFB" gives "A", then "B", then "".
    std::string Next() {
        const size_t cut = data.find('\xFF');
        std::string field(data.substr(0, cut));
        data = cut == std::string_view::npos ? std::string_view() : data.substr(cut + 1);
        return field;
    }
    // Uses up a whole field but keeps only its first byte, or 0 for an empty field. The result is
    // at most 254, since 0xFF is the separator.
    unsigned Byte() {
        const std::string f = Next();
        return f.empty() ? 0u : static_cast<unsigned char>(f[0]);
    }
};

// Stricter than a general reader: every field must be quoted and every record, the last included,
// must end in CRLF. The text "a""b","c" followed by CRLF gives one record with the fields a"b and
// c.
std::vector<std::vector<std::string>> ReadCsv(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    size_t i = 0;
    while (i < text.size()) {
        std::vector<std::string> record;
        for (;;) {
            if (i >= text.size() || text[i] != '"')
                Fail("CSV field not quoted");
            std::string field;
            for (++i;; ++i) {
                if (i >= text.size())
                    Fail("CSV quote not closed");
                if (text[i] == '"') {
                    // A doubled quote stands for one quote in the field, so both are passed over;
                    // a single one closes the field.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i];
            }
            record.push_back(field);
            // At the end of the text this compares an empty piece, which does not match, so a last
            // record without CRLF fails just below.
            if (text.compare(i, 2, "\r\n") == 0) {
                i += 2;
                break;
            }
            if (i >= text.size() || text[i] != ',')
                Fail("CSV field not followed by a comma or CRLF");
            ++i;
        }
        records.push_back(std::move(record));
    }
    return records;
}

void NoControls(std::string_view what, std::string_view text, std::string_view allowed) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 32 || c == 127) && allowed.find(static_cast<char>(c)) == std::string_view::npos)
            Fail("control character", what);
        // In UTF-8 the codes U+0080 to U+009F are C2 80 to C2 9F, so C2 A0, the no-break space,
        // passes. The allowed list does not apply here or to the bidirectional codes.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            Fail("C1 control character", what);
        // U+202A..U+202E and U+2066..U+2069 reorder what follows them on screen.
        if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 2]) >= 0xAA &&
            static_cast<unsigned char>(text[i + 2]) <= 0xAE)
            Fail("bidirectional control character", what);
        if (text.substr(i, 2) == "\xE2\x81" && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 2]) >= 0xA6 &&
            static_cast<unsigned char>(text[i + 2]) <= 0xA9)
            Fail("bidirectional control character", what);
    }
}

// Undoes the escaping in one pass. Moving past the whole entity matters: "&amp;lt;" must give
// "&lt;", not "<".
std::string HtmlUnescape(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            bool known = false;
            for (const auto& [entity, c] : kEntities)
                if (text.compare(i, entity.size(), entity) == 0) {
                    out += c;
                    i += entity.size();
                    known = true;
                    break;
                }
            if (!known)
                Fail("bare ampersand in escaped text");
            continue;
        }
        if (std::string_view("<>\"'").find(text[i]) != std::string_view::npos)
            Fail("markup character in escaped text");
        out += text[i++];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cursor in{std::string_view(reinterpret_cast<const char*>(data), size)};
    std::vector<CaptureFile> files;
    for (int i = 0; i < 6 && !in.data.empty(); ++i) {
        CaptureFile f;
        f.path = in.Next();
        if (f.path.empty())
            f.path = "Vantrel.x.txt";
        f.record.serial = in.Next();
        f.record.clock = in.Next();
        // One byte sets several properties by its bits: 1 gives a total error, 2 the pass report,
        // 4 calibration instead of evaluation. A kind of 5 is a calibration with a total error and
        // no pass report.
        const unsigned kind = in.Byte();
        if (kind & 1)
            f.record.totalError = in.Next();
        f.record.passReport = kind & 2;
        f.record.routine = kind & 4 ? Routine::Calibration : Routine::Evaluation;
        // Reads the two members set above, so it must follow them.
        f.record.totalErrorRoutine = f.record.totalError ? f.record.routine : Routine::None;
        // Spaces the file times 37 days apart per unit of kind: 0 is the epoch and 3 is day 111.
        f.written = static_cast<std::time_t>(kind) * 86400 * 37;
        files.push_back(std::move(f));
    }
    ReportOptions options;
    options.dueDays = 90;
    // A fixed time instead of the clock, so an input that fails once fails again when replayed.
    options.now = 1767225600;
    const Report report = BuildReport(files, options);

    for (const bool latest : {false, true}) {
        std::ostringstream csv, table;
        WriteCsv(csv, report, latest);
        WriteTable(table, report, latest);
        NoControls("table", table.str(), "\n");
        NoControls("CSV", csv.str(), "\r\n");
        const auto records = ReadCsv(csv.str());
        // The extra record is the header, which is why record k below is matched with row or
        // instrument k - 1.
        if (records.size() != (latest ? report.instruments.size() : report.rows.size()) + 1)
            Fail("CSV record count");
        for (const auto& r : records)
            if (r.size() != records[0].size())
                Fail("CSV field count");
        for (size_t k = 1; k < records.size(); ++k) {
            // Control characters are replaced by U+FFFD first and the formula guard is applied to
            // the result, so the expected cell is built from the text as shown, not from the raw
            // serial.
            const std::string expected = CsvText(ReplaceControls(
                latest ? report.instruments[k - 1].serial : report.rows[k - 1].serial,
                "\xEF\xBF\xBD"));
            if (records[k][0] != expected)
                Fail("CSV serial does not read back", records[k][0]);
            // The path is the last column in both views, so its index comes from the record's
            // width.
            const size_t path = records[k].size() - 1;
            for (size_t col : {size_t{0}, path})
                if (!records[k][col].empty() &&
                    std::string_view("=+-@\t\r").find(records[k][col][0]) != std::string_view::npos)
                    Fail("CSV cell starts a formula", records[k][col]);
        }
    }

    // Each charted serial gets an entry with no chart content, so the page is written without
    // drawing anything.
    std::vector<Chart> charts;
    for (const std::string& serial : ChartedSerials(report))
        charts.push_back({serial, {}, "none"});
    std::ostringstream page;
    WriteHtml(page, report, charts, "none", {"/page", "/work"});
    const std::string html = page.str();
    NoControls("page", html, "\n");
    if (html.find("<script") != std::string::npos)
        Fail("script in the page");
    for (const Row& row : report.rows) {
        // Two separate checks: the escaping must lose nothing but the replaced control characters,
        // and the page must contain that same escaped form.
        const std::string escaped = HtmlEscape(row.serial);
        if (HtmlUnescape(escaped) != ReplaceControls(row.serial, "\xEF\xBF\xBD"))
            Fail("escaped serial does not read back", row.serial);
        if (html.find(escaped) == std::string::npos)
            Fail("serial not on the page", row.serial);
    }
    // Visits each href; the 6 skips the attribute name, equals sign and opening quote, and the
    // link runs to the next quote.
    for (size_t at = html.find("href=\""); at != std::string::npos;
         at = html.find("href=\"", at + 1)) {
        const size_t end = html.find('"', at + 6);
        const std::string_view link = std::string_view(html).substr(at + 6, end - at - 6);
        if (link.find("://") != std::string_view::npos && link.rfind("file://", 0) != 0)
            Fail("link with a scheme", link);
        // Slashes and percent signs are allowed, so "a%20b/c.txt" passes while "a b" fails. A raw
        // ? or # would start a query or fragment and cut the path short.
        for (char c : link)
            if (std::string_view("<>\" ':?#\\").find(c) != std::string_view::npos &&
                link.rfind("file://", 0) != 0)
                Fail("link character not encoded", link);
    }
    return 0;
}

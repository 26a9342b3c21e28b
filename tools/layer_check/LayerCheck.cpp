// The build's check of the layers' includes (cmake/layer_check.cmake runs it before a layer, a
// test runner, a benchmark or a tool compiles):
//
//   tambo_layer_check --rule=TEXT --may=NAMES --guarded=NAMES --stamp=FILE SOURCE...
//   tambo_layer_check @FILE      (the same arguments, one a line)
//
// (NAMES: comma-separated, possibly none).
//
// A layer reaches another layer's headers only through the include root of a library it links,
// as "<layer>/Name.h", and its own headers beside the including file. The compiler would also
// take a path that climbs out of the including file's folder ("../views/TrackTileRules.h", or
// "engine/../views/..." through the root's link), an absolute path, or a file named by a macro,
// whatever the target links; so an include here is refused when its path has a ".." part, is
// absolute, or is not written out, and when its first folder is one of the --guarded names (the
// layers and test areas) that is not among the --may names. Each refusal is printed as
// "file:line: error: ..." followed by the rule; the stamp is written only when every source
// passes, so the build stops, and checks again after the next change.
//
// Includes are found as the preprocessor finds directives: after a byte-order mark is dropped and
// lines continued with a backslash are joined, outside comments, string and character literals,
// at the start of a line, "#" or "%:" then "include", "include_next" or "import".

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Source
{
    std::string text;       // the file with continued lines joined
    std::vector<int> lines; // the file's line of each character of text
};

Source joinContinuedLines (const std::string& raw)
{
    Source source;
    source.text.reserve (raw.size());
    source.lines.reserve (raw.size());
    int line = 1;

    for (size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] == '\\')
        {
            size_t next = i + 1;

            if (next < raw.size() && raw[next] == '\r')
                ++next;

            if (next < raw.size() && raw[next] == '\n')
            {
                i = next;
                ++line;
                continue;
            }
        }

        source.text.push_back (raw[i]);
        source.lines.push_back (line);

        if (raw[i] == '\n')
            ++line;
    }

    return source;
}

bool isIdentifierChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isHorizontalSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::set<std::string> splitNames (const std::string& list)
{
    std::set<std::string> names;
    std::stringstream stream (list);
    std::string name;

    while (std::getline (stream, name, ','))
        if (! name.empty())
            names.insert (name);

    return names;
}

struct Rules
{
    std::string rule;
    std::set<std::string> may;
    std::set<std::string> guarded;
};

// Why an include's path is refused, or empty when it is not.
std::string refusal (const std::string& path, const Rules& rules)
{
    if (! path.empty() && path[0] == '/')
        return "names an absolute path";

    std::vector<std::string> parts;
    std::stringstream stream (path);
    std::string part;

    while (std::getline (stream, part, '/'))
        parts.push_back (part);

    for (const auto& p : parts)
        if (p == "..")
            return "climbs out of its folder by \"..\"";

    size_t first = 0;

    while (first < parts.size() && (parts[first] == "." || parts[first].empty()))
        ++first;

    if (first + 1 < parts.size() && rules.guarded.count (parts[first]) != 0 && rules.may.count (parts[first]) == 0)
        return "reaches into \"" + parts[first] + "\", which this code may not use";

    return {};
}

class Scanner
{
public:
    Scanner (const std::string& fileName, const Source& source, const Rules& rules)
        : file (fileName), text (source.text), lines (source.lines), rules (rules)
    {
    }

    int run()
    {
        bool lineStart = true;

        while (pos < text.size())
        {
            const char c = text[pos];

            if (c == '\n')
            {
                lineStart = true;
                ++pos;
            }
            else if (isHorizontalSpace (c))
            {
                ++pos;
            }
            else if (startsWith ("//"))
            {
                skipLineComment();
            }
            else if (startsWith ("/*"))
            {
                // A comment that runs over lines ends at the start of one, as far as is safe to
                // assume: a "#" after it is checked.
                if (skipBlockComment())
                    lineStart = true;
            }
            else if (lineStart && (c == '#' || startsWith ("%:")))
            {
                directive();
                lineStart = false;
            }
            else if (c == '"')
            {
                skipString();
                lineStart = false;
            }
            else if (c == '\'')
            {
                skipQuote();
                lineStart = false;
            }
            else
            {
                ++pos;
                lineStart = false;
            }
        }

        return refused;
    }

private:
    bool startsWith (const char* s) const { return text.compare (pos, std::char_traits<char>::length (s), s) == 0; }

    void skipLineComment()
    {
        while (pos < text.size() && text[pos] != '\n')
            ++pos;
    }

    // Returns whether the comment held a line break.
    bool skipBlockComment()
    {
        const auto end = text.find ("*/", pos + 2);
        const auto stop = end == std::string::npos ? text.size() : end + 2;
        const bool brokeLine = text.find ('\n', pos) < stop;
        pos = stop;
        return brokeLine;
    }

    void skipSpaceAndCommentsOnLine()
    {
        while (pos < text.size())
        {
            if (isHorizontalSpace (text[pos]))
                ++pos;
            else if (startsWith ("/*"))
                skipBlockComment();
            else
                break;
        }
    }

    void directive()
    {
        const size_t start = pos;
        pos += text[pos] == '#' ? 1 : 2;
        skipSpaceAndCommentsOnLine();

        const size_t nameStart = pos;

        while (pos < text.size() && isIdentifierChar (text[pos]))
            ++pos;

        const auto name = text.substr (nameStart, pos - nameStart);

        if (name != "include" && name != "include_next" && name != "import")
            return;

        skipSpaceAndCommentsOnLine();
        const char open = pos < text.size() ? text[pos] : '\n';
        const char close = open == '"' ? '"' : (open == '<' ? '>' : 0);
        const auto lineEnd = std::min (text.find ('\n', pos), text.size());
        const auto end = close == 0 ? std::string::npos : text.find (close, pos + 1);

        if (close == 0 || end == std::string::npos || end > lineEnd)
        {
            report (start, text.substr (start, lineEnd - start), "does not write out the file's path");
            pos = lineEnd;
            return;
        }

        const auto path = text.substr (pos + 1, end - pos - 1);
        const auto why = refusal (path, rules);

        if (! why.empty())
            report (start, "#" + name + " " + open + path + close, why);

        pos = end + 1;
    }

    void skipString()
    {
        // A raw string: R"delimiter( ... )delimiter", with or without an encoding prefix.
        size_t tokenStart = pos;

        while (tokenStart > 0 && isIdentifierChar (text[tokenStart - 1]))
            --tokenStart;

        const auto prefix = text.substr (tokenStart, pos - tokenStart);

        if (prefix == "R" || prefix == "u8R" || prefix == "uR" || prefix == "UR" || prefix == "LR")
        {
            const auto open = text.find ('(', pos + 1);

            if (open != std::string::npos && open - pos - 1 <= 16)
            {
                const auto closing = ")" + text.substr (pos + 1, open - pos - 1) + "\"";
                const auto end = text.find (closing, open + 1);
                pos = end == std::string::npos ? text.size() : end + closing.size();
                return;
            }
        }

        skipQuoted ('"');
    }

    void skipQuote()
    {
        // A digit separator (1'000) is not a character literal.
        size_t tokenStart = pos;

        while (tokenStart > 0 && (isIdentifierChar (text[tokenStart - 1]) || text[tokenStart - 1] == '.'))
            --tokenStart;

        if (tokenStart < pos && text[tokenStart] >= '0' && text[tokenStart] <= '9')
        {
            ++pos;
            return;
        }

        skipQuoted ('\'');
    }

    void skipQuoted (char quote)
    {
        ++pos;

        while (pos < text.size() && text[pos] != quote && text[pos] != '\n')
            pos += text[pos] == '\\' ? 2 : 1;

        if (pos < text.size() && text[pos] == quote)
            ++pos;
    }

    void report (size_t at, const std::string& what, const std::string& why)
    {
        std::fprintf (stderr, "%s:%d: error: %s %s.\n    %s\n", file.c_str(), lines[at], what.c_str(), why.c_str(), rules.rule.c_str());
        ++refused;
    }

    const std::string& file;
    const std::string& text;
    const std::vector<int>& lines;
    const Rules& rules;
    size_t pos = 0;
    int refused = 0;
};
} // namespace

int main (int argc, char** argv)
{
    Rules rules;
    std::string stamp;
    std::vector<std::string> files;

    std::vector<std::string> args (argv + 1, argv + argc);

    if (args.size() == 1 && args[0].rfind ("@", 0) == 0)
    {
        std::ifstream list (args[0].substr (1));
        args.clear();

        for (std::string line; std::getline (list, line);)
            if (! line.empty())
                args.push_back (line);

        if (args.empty())
        {
            std::fprintf (stderr, "%s: error: holds no arguments for the layer check.\n", argv[1] + 1);
            return 1;
        }
    }

    for (const auto& arg : args)
    {
        const auto value = [&arg] (const char* option) { return arg.substr (std::char_traits<char>::length (option)); };

        if (arg.rfind ("--rule=", 0) == 0)
            rules.rule = value ("--rule=");
        else if (arg.rfind ("--may=", 0) == 0)
            rules.may = splitNames (value ("--may="));
        else if (arg.rfind ("--guarded=", 0) == 0)
            rules.guarded = splitNames (value ("--guarded="));
        else if (arg.rfind ("--stamp=", 0) == 0)
            stamp = value ("--stamp=");
        else
            files.push_back (arg);
    }

    if (! stamp.empty())
        std::remove (stamp.c_str());

    int refused = 0;

    for (const auto& file : files)
    {
        std::ifstream in (file, std::ios::binary);

        if (! in)
        {
            std::fprintf (stderr, "%s: error: cannot be read for the layer check.\n", file.c_str());
            ++refused;
            continue;
        }

        std::string raw ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

        // The compiler skips a UTF-8 byte-order mark, so a "#" right after it starts the first line.
        if (raw.compare (0, 3, "\xEF\xBB\xBF") == 0)
            raw.erase (0, 3);

        const auto source = joinContinuedLines (raw);
        refused += Scanner (file, source, rules).run();
    }

    if (refused != 0)
        return 1;

    if (! stamp.empty())
    {
        std::ofstream out (stamp);
        out << files.size() << " files checked\n";

        if (! out.flush())
        {
            std::fprintf (stderr, "%s: error: cannot be written.\n", stamp.c_str());
            return 1;
        }
    }

    return 0;
}

// SPDX-License-Identifier: MIT
// header_pages: writes the section 3 manual pages from the public headers.
//
// The headers are the one source of the C reference: each page is a
// header's opening comment, then its declarations in the header's order,
// each with the comment above it.  pages.txt says which headers make which
// page.  Besides the pages it writes a one-line link page (".so") for every
// function and variable, so that `man TxtCopyN` finds its page.
//
// What the headers must keep for this: a comment that starts in column 0
// belongs to the declarations right below it (a blank line between them
// makes it a paragraph of its own); a comment inside a declaration (a
// struct field's, an enum value's) is shown with the code.  A function
// without a comment of its own, a header on no page or on two, or a name on
// two pages stops the run: the reference would be incomplete.
//
//   header_pages PAGES_TXT INCLUDE_DIR OUT_DIR VERSION
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Page {
    std::string name, library, summary;
    std::vector<std::string> headers, links;
};

// One piece of a header: a comment, the code below it, or both.
struct Item {
    std::vector<std::string> comment; // the comment's lines, markers stripped
    std::vector<std::string> code;    // the declaration lines as written
    std::vector<std::string> functions, variables;
    std::vector<std::string> prototypes;          // one line each, whitespace collapsed
    std::map<std::string, std::string> procTypes; // typedef R (*Name)(args): Name -> "R (args)"
};

struct Header {
    std::vector<std::string> intro; // the opening comment
    std::vector<Item> items;
};

bool failed = false;
void error(const std::string &what) {
    std::cerr << "header_pages: " << what << "\n";
    failed = true;
}

std::vector<std::string> split(const std::string &s, char by) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(s);
    while (std::getline(in, piece, by))
        out.push_back(piece);
    return out;
}

std::string trim(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A comment's lines without "/*", " * " and "*/"; the indentation after the
// star (beyond its one space) is kept, since it marks preformatted lines.
std::vector<std::string> commentLines(const std::vector<std::string> &raw) {
    std::vector<std::string> out;
    for (std::string line : raw) {
        if (line.rfind("/*", 0) == 0)
            line = line.substr(2);
        const size_t end = line.find("*/");
        if (end != std::string::npos)
            line = line.substr(0, end);
        const size_t star = line.find_first_not_of(' ');
        if (star != std::string::npos && line[star] == '*' && &line != &raw.front())
            line = line.substr(star + 1);
        if (!line.empty() && line[0] == ' ')
            line = line.substr(1);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out.push_back(line);
    }
    while (!out.empty() && out.front().empty())
        out.erase(out.begin());
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

// Lines that are the header's frame, not its content.
bool frameLine(const std::string &line, const std::string &guard) {
    static const std::regex frame(
        R"(^\s*(#\s*(ifndef|endif|ifdef|else|include|pragma)\b.*|}|extern "C" \{|HOST_(BEGIN|END)_DECLS)\s*$)");
    if (std::regex_match(line, frame))
        return true;
    static const std::regex define(R"(^#define\s+(\w+)\b.*)");
    std::smatch m;
    if (std::regex_match(line, m, define)) {
        const std::string name = m[1];
        return name == guard || name.rfind("HOST_BEGIN", 0) == 0 ||
               name.rfind("HOST_END", 0) == 0 || name == "HOST_API";
    }
    return false;
}

// The functions and variables an item's code declares.
void findDeclarations(Item &item) {
    std::string text;
    for (const std::string &line : item.code)
        if (line.rfind("#", 0) != 0)
            text += line + "\n";
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    // Statements at the top level: a struct's or enum's body is one piece.
    std::vector<std::string> statements;
    std::string current;
    int depth = 0;
    for (char c : text) {
        if (c == '{')
            ++depth;
        if (c == '}')
            --depth;
        if (c == ';' && depth == 0) {
            statements.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    static const std::regex function(R"(^([^(]*?)\b(\w+)\s*\(([\s\S]*)\)\s*$)");
    static const std::regex variable(R"(^extern\s+[\w\s\*]+?\b(\w+)\s*$)");
    for (std::string s : statements) {
        s = std::regex_replace(trim(std::regex_replace(s, std::regex(R"(\s+)"), " ")),
                               std::regex(R"(^HOST_API )"), "");
        std::smatch m;
        static const std::regex procType(R"(^typedef ([^(]*?) ?\( ?\* ?(\w+) ?\) ?(\([\s\S]*\))$)");
        if (std::regex_match(s, m, procType)) {
            item.procTypes[m[2]] = std::string(m[1]) + " " + std::string(m[3]);
            continue;
        }
        if (s.rfind("typedef", 0) == 0 || s.rfind("enum", 0) == 0 || s.rfind("struct", 0) == 0)
            continue;
        if (std::regex_match(s, m, variable)) {
            item.variables.push_back(m[1]);
            item.prototypes.push_back(s + ";");
        } else if (std::regex_match(s, m, function)) {
            item.functions.push_back(m[2]);
            item.prototypes.push_back(s + ";");
        }
    }
}

Header readHeader(const fs::path &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string guard;
    for (const std::string &line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(^#ifndef\s+(\w+)\s*$)"))) {
            guard = m[1];
            break;
        }
    }
    Header h;
    Item item;
    bool intro = true;
    auto flush = [&]() {
        if (item.comment.empty() && item.code.empty())
            return;
        findDeclarations(item);
        h.items.push_back(item);
        item = Item{};
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.find("SPDX-License-Identifier") != std::string::npos)
            continue;
        if (line.rfind("/*", 0) == 0) {
            std::vector<std::string> raw{line};
            while (raw.back().find("*/") == std::string::npos && i + 1 < lines.size())
                raw.push_back(lines[++i]);
            if (intro) {
                h.intro = commentLines(raw);
                intro = false;
                continue;
            }
            flush();
            item.comment = commentLines(raw);
            // A blank line after the comment makes it a paragraph of its own.
            if (i + 1 < lines.size() && trim(lines[i + 1]).empty())
                flush();
            continue;
        }
        if (trim(line).empty() || frameLine(line, guard)) {
            if (!item.code.empty())
                flush();
            continue;
        }
        intro = false;
        item.code.push_back(line);
    }
    flush();
    return h;
}

// Text for roff: backslashes escaped, a leading dot or quote made harmless.
std::string roff(std::string s, bool code) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && code)
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

// Prose for roff: `name` in italics, and a quoted phrase kept on one output
// line (its spaces unbreakable), so that no quote is parted from its pair.
std::string prose(const std::string &line) {
    std::string s = roff(line, false);
    s = std::regex_replace(s, std::regex("`([^`]+)`"), "\\fI$1\\fP");
    std::string out;
    bool quoted = false;
    for (char c : s) {
        if (c == '"')
            quoted = !quoted;
        out += (c == ' ' && quoted) ? std::string("\\ ") : std::string(1, c);
    }
    return out;
}

// A comment as paragraphs: blank lines part them, "- " starts a list item,
// lines indented past the text are shown as they stand.
void writeComment(std::ostream &out, const std::vector<std::string> &lines) {
    bool pre = false, list = false;
    out << ".PP\n";
    for (const std::string &line : lines) {
        const bool indented = line.rfind("  ", 0) == 0 && !list;
        if (pre && !indented) {
            out << ".fi\n.RE\n";
            pre = false;
        }
        if (line.empty()) {
            if (list)
                out << ".RE\n";
            list = false;
            out << ".PP\n";
        } else if (line.rfind("- ", 0) == 0) {
            out << (list ? "" : ".RS 2\n") << ".IP \\(bu 2\n" << prose(line.substr(2)) << "\n";
            list = true;
        } else if (indented) {
            if (!pre)
                out << ".RS 4\n.nf\n";
            pre = true;
            out << roff(line, true) << "\n";
        } else {
            out << prose(trim(line)) << "\n";
        }
    }
    if (pre)
        out << ".fi\n.RE\n";
    if (list)
        out << ".RE\n";
}

// The opening sentence of a comment's first line when it is short enough to
// head a group (it ends in '.' or ':' on that line), else "".
std::string heading(const std::string &line) {
    const size_t end = line.find_first_of(".:");
    if (end == std::string::npos || end > 48 || (end + 1 < line.size() && line[end + 1] != ' '))
        return "";
    return line.substr(0, end);
}

// A prototype cut after commas so that no line passes 70 columns (the page indents it); the
// continuation lines stand under the first parameter.
std::vector<std::string> wrap(const std::string &prototype) {
    std::vector<std::string> out;
    const size_t open = prototype.find('(');
    const std::string indent(open == std::string::npos ? 4 : open + 1, ' ');
    std::string line;
    for (const std::string &piece : split(prototype, ',')) {
        const std::string part = line.empty() ? piece : "," + piece;
        if (!line.empty() && line.size() + part.size() > 70) {
            out.push_back(line + ",");
            line = indent + trim(piece);
        } else {
            line += part;
        }
    }
    out.push_back(line);
    return out;
}

void writeCode(std::ostream &out, const std::vector<std::string> &lines, bool bold) {
    out << ".PP\n.RS 4\n.nf\n";
    for (const std::string &line : lines)
        out << (bold ? "\\fB" : "") << roff(line, true) << (bold ? "\\fP" : "") << "\n";
    out << ".fi\n.RE\n";
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

const char *libraryText(const std::string &library) {
    if (library == "host")
        return "The host platform, libvornhost.so.1 (\\fI\\-lvornhost\\fP).";
    if (library == "support")
        return "The support layer, libvornsupport.a, which needs the host "
               "(\\fI\\-lvornsupport \\-lvornhost\\fP, or \\fBpkg\\-config \\-\\-libs vorncd\\fP).";
    if (library == "module")
        return "The module libvorncd.so, loaded through the host (\\fBDosLoadModule\\fP), never "
               "linked.";
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::cerr << "usage: header_pages PAGES_TXT INCLUDE_DIR OUT_DIR VERSION\n";
        return 2;
    }
    const fs::path include = argv[2], outDir = argv[3];
    const std::string version = argv[4];
    std::vector<Page> pages;
    std::string date;
    {
        std::ifstream in(argv[1]);
        for (std::string line; std::getline(in, line);) {
            std::istringstream row(line);
            std::string first;
            if (!(row >> first) || first[0] == '#')
                continue;
            if (first == "date") {
                row >> date;
                continue;
            }
            Page p;
            p.name = first;
            std::string headers, links;
            row >> p.library >> headers >> links;
            std::getline(row, p.summary);
            p.summary = trim(p.summary);
            p.headers = split(headers, ',');
            if (links != "-")
                p.links = split(links, ',');
            if (p.summary.empty())
                error("pages.txt: a row without summary: " + line);
            pages.push_back(p);
        }
    }
    std::set<std::string> onPage;
    for (const Page &p : pages)
        for (const std::string &h : p.headers)
            if (!onPage.insert(h).second)
                error(h + " is on two pages");
    for (const auto &entry : fs::directory_iterator(include))
        if (entry.path().extension() == ".h" && !onPage.count(entry.path().filename().string()))
            error(entry.path().filename().string() + " is on no page of pages.txt");

    fs::create_directories(outDir);
    for (const auto &entry : fs::directory_iterator(outDir))
        if (entry.path().extension() == ".3")
            fs::remove(entry.path());
    std::map<std::string, std::string> linkTo; // name -> page
    for (const Page &p : pages) {
        std::vector<Header> headers;
        std::vector<std::string> names, prototypes;
        for (const std::string &h : p.headers) {
            if (!fs::exists(include / h)) {
                error(h + " (pages.txt) does not exist");
                continue;
            }
            headers.push_back(readHeader(include / h));
            for (const Item &item : headers.back().items) {
                if (!item.functions.empty() && item.comment.empty())
                    error(h + ": " + item.functions.front() + " has no comment");
                names.insert(names.end(), item.functions.begin(), item.functions.end());
                names.insert(names.end(), item.variables.begin(), item.variables.end());
                prototypes.insert(prototypes.end(), item.prototypes.begin(), item.prototypes.end());
            }
        }
        // A link name "Name=ProcType" is a procedure that callers reach by
        // address, never by linking: it is shown with that type's signature.
        for (const std::string &link : p.links) {
            const size_t eq = link.find('=');
            const std::string name = link.substr(0, eq);
            names.push_back(name);
            if (eq == std::string::npos)
                continue;
            std::string signature;
            for (const Header &h : headers)
                for (const Item &item : h.items)
                    if (auto it = item.procTypes.find(link.substr(eq + 1));
                        it != item.procTypes.end())
                        signature = it->second;
            if (signature.empty()) {
                error(p.name + ": no procedure type " + link.substr(eq + 1));
                continue;
            }
            const size_t open = signature.find(" (");
            prototypes.push_back(signature.substr(0, open) + " " + name +
                                 signature.substr(open + 1) + ";");
        }
        for (const std::string &n : names)
            if (!linkTo.emplace(n, p.name).second)
                error(n + " is on " + linkTo[n] + " and on " + p.name);

        std::ofstream out(outDir / (p.name + ".3"));
        out << ".\\\" SPDX-License-Identifier: MIT\n"
            << ".\\\" " << p.name << "(3), written by header_pages from";
        for (const std::string &h : p.headers)
            out << " <vorncd/" << h << ">";
        out << ": edit the header, not this page.\n"
            << ".TH " << roff(upper(p.name), true) << " 3 \"" << date << "\" \"vorncd " << version
            << "\" \"vorncd Library Functions\"\n.nh\n.ad l\n.SH NAME\n";
        std::string whatis;
        for (const std::string &n : names)
            whatis += (whatis.empty() ? "" : ", ") + n;
        out << roff(whatis.empty() ? p.name : whatis, true) << " \\- " << p.summary << "\n";
        if (const char *lib = libraryText(p.library))
            out << ".SH LIBRARY\n" << lib << "\n";
        out << ".SH SYNOPSIS\n.nf\n";
        for (const std::string &h : p.headers)
            out << ".B #include <vorncd/" << h << ">\n";
        if (!prototypes.empty())
            out << ".PP\n";
        for (const std::string &proto : prototypes)
            for (const std::string &line : wrap(proto))
                out << roff(line, true) << "\n";
        out << ".fi\n.SH DESCRIPTION\n";
        for (size_t i = 0; i < headers.size(); ++i) {
            if (headers.size() > 1)
                out << ".SS <vorncd/" << p.headers[i] << ">\n";
            if (!headers[i].intro.empty())
                writeComment(out, headers[i].intro);
            for (const Item &item : headers[i].items) {
                const bool declares = !item.functions.empty() || !item.variables.empty();
                if (declares) {
                    std::string heading;
                    for (const std::string &n : item.functions)
                        heading += (heading.empty() ? "" : ", ") + n;
                    for (const std::string &n : item.variables)
                        heading += (heading.empty() ? "" : ", ") + n;
                    if (headers.size() == 1)
                        out << ".SS " << roff(heading, true) << "\n";
                    else
                        out << ".TP\n.B " << roff(heading, true) << "\n";
                    // Beside its calls a piece may define what they take (a
                    // macro, an enum, a callback's type): then it is shown
                    // whole, as the header has it.
                    static const std::regex definitions(R"(^\s*(#define|typedef|enum|struct)\b)");
                    const bool defines =
                        std::any_of(item.code.begin(), item.code.end(), [](const std::string &l) {
                            return std::regex_search(l, definitions);
                        });
                    std::vector<std::string> lines;
                    for (const std::string &proto : item.prototypes)
                        for (const std::string &line : wrap(proto))
                            lines.push_back(line);
                    writeCode(out, defines ? item.code : lines, !defines);
                } else if (!item.code.empty()) {
                    writeCode(out, item.code, false);
                } else if (std::string title;
                           !item.comment.empty() && (title = heading(item.comment.front())) != "") {
                    // A comment of its own that opens with a short sentence
                    // ("Copy: ...", "The steps the operations are made of.")
                    // starts a group: the sentence is its heading.
                    out << ".SS " << prose(title) << "\n";
                    std::vector<std::string> rest = item.comment;
                    rest.front() = trim(rest.front().substr(title.size() + 1));
                    if (rest.front().empty())
                        rest.erase(rest.begin());
                    if (!rest.empty())
                        writeComment(out, rest);
                    continue;
                }
                if (!item.comment.empty())
                    writeComment(out, item.comment);
            }
        }
        out << ".SH SEE ALSO\n";
        std::vector<std::string> others;
        for (const Page &o : pages)
            if (o.name != p.name)
                others.push_back(o.name);
        for (size_t i = 0; i < others.size(); ++i)
            out << ".BR " << roff(others[i], true) << " (3)" << (i + 1 < others.size() ? "," : "")
                << "\n";
        out << ".PP\nThe manuals in /usr/share/doc/vorncd\\-dev/ (host.md, files.md, nls.md, "
               "shared\\-memory.md, text.md) give the reasons and the examples.\n";
    }
    for (const auto &[name, page] : linkTo) {
        std::ofstream out(outDir / (name + ".3"));
        out << ".so man3/" << page << ".3\n";
    }
    return failed ? 1 : 0;
}

/*
 * Parses a DASH manifest's XML into a flat vector of elements in document order, each linked to
 * its parent and children by index. Parse walks the text once, keeping a stack of the indexes of
 * open elements. Comments, processing instructions and declarations are skipped. Character data
 * and CDATA go to the innermost open element's text. Attribute values and text pass through
 * AppendDecoded, which expands only the predefined entities and numeric references. Any failure
 * clears the elements and sets error.
 */
#include "streams/XmlTree.h"

#include <cstdint>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c) {
    // A colon counts as a name character, so a prefix such as "dash:" reaches LocalName whole.
    return !IsSpace(c) && c != '=' && c != '>' && c != '/' && c != '<' && c != '"' && c != '\'';
}

std::string LocalName(std::string_view name) {
    // The part after the last colon: "a:b:c" gives "c" and "MPD" stays "MPD".
    const std::size_t colon = name.rfind(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

void AppendUtf8(std::string& out, std::uint32_t c) {
    // NUL, surrogates and values past U+10FFFF become U+FFFD rather than invalid UTF-8.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For example U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The predefined entities and character references; any other reference is
// kept as it is written, never looked up.
void AppendDecoded(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t semicolon = text.find(';', i);
        // A name longer than 11 characters is never a reference here; only the '&' is emitted and
        // the loop goes on, so the rest is copied as written.
        if (semicolon == std::string_view::npos || semicolon - i > 12) {
            out += '&';
            continue;
        }
        const std::string_view name = text.substr(i + 1, semicolon - i - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            std::uint32_t code = 0;
            const bool hex = name[1] == 'x' || name[1] == 'X';
            // At least one digit is needed: "&#x;" fails and is kept as text.
            bool ok = name.size() > (hex ? 2u : 1u);
            for (std::size_t k = hex ? 2 : 1; k < name.size() && ok; ++k) {
                const char c = name[k];
                int v = -1;
                if (c >= '0' && c <= '9') v = c - '0';
                else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
                // Checking before multiplying keeps code within uint32. The last digit can still
                // pass the limit: "&#x110000;" ends at 0x110000, which AppendUtf8 turns into
                // U+FFFD.
                if (v < 0 || code > 0x10FFFF) ok = false;
                else code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            }
            if (!ok) {
                out += '&';
                continue;
            }
            AppendUtf8(out, code);
        } else {
            out += '&';
            continue;
        }
        // Resume after the ';', since the whole reference has been consumed.
        i = semicolon;
    }
}

}  // namespace

const std::string* CXmlTree::Element::Attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes) {
        // With a repeated attribute, the first one written wins.
        if (key == name) return &value;
    }
    return nullptr;
}

bool CXmlTree::Parse(std::string_view text) {
    m_elements.clear();
    error.clear();
    std::vector<std::size_t> open;  // the elements not yet closed
    bool rootClosed = false;
    std::size_t at = 0;
    // Clearing the elements means a failed Parse leaves none, so Root() must not be called after a
    // false return.
    auto fail = [&](const char* why) {
        error = why;
        m_elements.clear();
        return false;
    };
    while (at < text.size()) {
        const std::size_t lt = text.find('<', at);
        const std::size_t textEnd = lt == std::string_view::npos ? text.size() : lt;
        // Text outside any open element is dropped. Text split by children is joined:
        // "<a>x<b/>y</a>" gives a the text "xy".
        if (!open.empty() && textEnd > at) AppendDecoded(m_elements[open.back()].text, text.substr(at, textEnd - at));
        if (lt == std::string_view::npos) break;
        at = lt;
        const std::string_view rest = text.substr(at);
        if (rest.substr(0, 4) == "<!--") {
            const std::size_t end = text.find("-->", at + 4);
            if (end == std::string_view::npos) return fail("unterminated comment");
            at = end + 3;
            continue;
        }
        if (rest.substr(0, 9) == "<![CDATA[") {
            const std::size_t end = text.find("]]>", at + 9);
            if (end == std::string_view::npos) return fail("unterminated CDATA section");
            // CDATA content is appended raw, without entity decoding.
            if (!open.empty()) m_elements[open.back()].text.append(text.substr(at + 9, end - at - 9));
            at = end + 3;
            continue;
        }
        if (rest.substr(0, 2) == "<?") {
            const std::size_t end = text.find("?>", at + 2);
            if (end == std::string_view::npos) return fail("unterminated processing instruction");
            at = end + 2;
            continue;
        }
        if (rest.substr(0, 2) == "<!") {
            // A document type declaration, internal subset and all, is
            // skipped: its entities are never defined, so never expanded.
            std::size_t i = at + 2;
            // Counting brackets lets a '>' inside an internal subset not end the declaration.
            int brackets = 0;
            for (; i < text.size(); ++i) {
                if (text[i] == '[') ++brackets;
                else if (text[i] == ']') --brackets;
                else if (text[i] == '>' && brackets <= 0) break;
            }
            if (i >= text.size()) return fail("unterminated declaration");
            at = i + 1;
            continue;
        }
        if (rest.substr(0, 2) == "</") {
            std::size_t i = at + 2;
            while (i < text.size() && IsNameChar(text[i])) ++i;
            const std::string name = LocalName(text.substr(at + 2, i - at - 2));
            while (i < text.size() && IsSpace(text[i])) ++i;
            if (i >= text.size() || text[i] != '>') return fail("malformed end tag");
            // Names are compared without prefixes, so "</x:MPD>" closes "<MPD>".
            if (open.empty() || m_elements[open.back()].name != name) return fail("end tag does not match");
            open.pop_back();
            if (open.empty()) rootClosed = true;
            at = i + 1;
            continue;
        }
        // A start tag.
        std::size_t i = at + 1;
        while (i < text.size() && IsNameChar(text[i])) ++i;
        // Fails when no name follows '<', as in "<>" or "< a>".
        if (i == at + 1) return fail("malformed tag");
        if (rootClosed) return fail("content after the root element");
        // The bounds are checked before any element is built. The depth limit stops the stack at
        // 64 open elements.
        if (m_elements.size() >= kMostElements) return fail("too many elements");
        if (open.size() >= kMostDepth) return fail("elements nested too deep");
        Element element;
        element.name = LocalName(text.substr(at + 1, i - at - 1));
        bool selfClosing = false;
        for (;;) {
            while (i < text.size() && IsSpace(text[i])) ++i;
            if (i >= text.size()) return fail("unterminated tag");
            if (text[i] == '>') {
                ++i;
                break;
            }
            if (text[i] == '/') {
                if (i + 1 >= text.size() || text[i + 1] != '>') return fail("malformed tag");
                selfClosing = true;
                i += 2;
                break;
            }
            const std::size_t nameStart = i;
            while (i < text.size() && IsNameChar(text[i])) ++i;
            if (i == nameStart) return fail("malformed attribute");
            // No space is required between attributes: a="1"b="2" is accepted.
            const std::string_view name = text.substr(nameStart, i - nameStart);
            while (i < text.size() && IsSpace(text[i])) ++i;
            if (i >= text.size() || text[i] != '=') return fail("attribute without a value");
            ++i;
            while (i < text.size() && IsSpace(text[i])) ++i;
            if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return fail("attribute value not quoted");
            const char quote = text[i];
            const std::size_t close = text.find(quote, i + 1);
            if (close == std::string_view::npos) return fail("unterminated attribute value");
            std::string value;
            AppendDecoded(value, text.substr(i + 1, close - i - 1));
            // Attribute names are stored local too, so "xlink:href" is found as "href".
            element.attributes.emplace_back(LocalName(name), std::move(value));
            i = close + 1;
        }
        // Elements are stored in document order, so a parent's index is always smaller than its
        // children's.
        const std::size_t index = m_elements.size();
        if (!open.empty()) {
            element.parent = open.back();
            m_elements[open.back()].children.push_back(index);
        } else if (index != 0) {
            return fail("more than one root element");
        }
        m_elements.push_back(std::move(element));
        if (!selfClosing) open.push_back(index);
        else if (open.empty()) rootClosed = true;
        at = i;
    }
    // Text with no element, such as only comments or whitespace, fails.
    if (m_elements.empty()) return fail("no element");
    if (!open.empty()) return fail("unclosed element");
    return true;
}

#pragma once
// The little XML a DASH manifest needs: elements, their attributes and
// their text, read by hand. No DTD is read and no entity is expanded but
// the five predefined ones and character references, so a hostile manifest
// cannot grow in memory ("billion laughs") or reach for outside files; the
// number of elements and their depth are bounded.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CXmlTree {
public:
    static constexpr std::size_t kMostElements = 200000;
    static constexpr std::size_t kMostDepth = 64;

    struct Element {
        std::string name;  // local name: any namespace prefix removed
        std::vector<std::pair<std::string, std::string>> attributes;  // local names, values decoded
        std::string text;  // the text directly inside, decoded
        std::vector<std::size_t> children;  // indexes into elements
        std::size_t parent = 0;

        const std::string* Attribute(std::string_view name) const;
    };

    // False (with error) for text that is no well-formed document as far
    // as this reader checks, or that passes the bounds.
    bool Parse(std::string_view text);

    const std::vector<Element>& Elements() const { return m_elements; }
    // The root element (index 0) once Parse succeeded.
    const Element& Root() const { return m_elements.front(); }
    const Element& At(std::size_t index) const { return m_elements[index]; }
    std::string error;

private:
    std::vector<Element> m_elements;
};

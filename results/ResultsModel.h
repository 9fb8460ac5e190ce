#pragma once
// The result tree's model: one heading per browser that has files, under it
// "Video", "Music" and "SWF", under those the files, in columns. The rows are
// a copy of what the document's lists said when the tree was last filled
// (a scan on the worker may replace the lists at any time); the element
// each row stands for is handed out only while no scan replaces them.
// Sorting and the filter work on the copy, in place, so that a hundred
// thousand rows stay quick.

#include <QAbstractItemModel>
#include <QMultiHash>
#include <QIcon>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CThumbnailsModel;
class CVantrelElement;

class CResultsModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // One listed file.
    struct Row {
        QString url;
        // The name: the last segment of the URL's path, decoded. Most names
        // need no decoding and are a part of url; only the others have text
        // of their own, so a hundred thousand rows hold one string each.
        QString decodedName;
        std::uint16_t nameStart = 0, nameLength = 0;  // within url, when decodedName is empty
        QString partialTip;         // empty for a whole file
        QString mark;               // of a stream: "(stream, 8 pieces)"; else empty
        QString source;             // the browser and profile it came from, when the scan read several
        const CVantrelElement* element = nullptr;
        std::int64_t size = 0;
        std::int64_t totalSize = 0; // of a partial file, 0 when unknown
        std::int64_t time = 0;      // the cache's, seconds since 1970 UTC
        std::int32_t type = 0;
        std::uint16_t hostStart = 0, hostLength = 0;  // the host within url
        std::uint8_t browser = 0;   // CacheId
        std::uint8_t category = 0;  // 0 video, 1 sound, 2 SWF
        bool partial = false;
        std::int64_t duration = -1; // milliseconds; -1 while unknown
        std::int32_t width = 0, height = 0;  // the video's picture; 0 while unknown or without one
        QString Site() const { return url.mid(hostStart, hostLength); }
        QStringView Name() const {
            return decodedName.isEmpty() ? QStringView(url).mid(nameStart, nameLength) : QStringView(decodedName);
        }
    };
    // The columns, in their first order. A column is one line of the table
    // in ResultsModel.cpp.
    enum Column { kName, kSize, kType, kDate, kSite, kDuration, kPicture, kProfile, kUrl, kColumnCount };
    static QString ColumnTitle(int column);

    // The file filter: text over name, URL and site (any case); categories
    // shown (bit per category); a least size in bytes.
    struct Filter {
        QString text;
        unsigned categories = 7;
        std::int64_t minimumSize = 0;
        bool IsActive() const { return !text.isEmpty() || categories != 7 || minimumSize > 0; }
    };

    explicit CResultsModel(QObject* parent = nullptr);
    ~CResultsModel() override;

    // Makes the row of a listed element; any thread.
    static Row MakeRow(const CVantrelElement& element, int browser, int category);
    // Replaces every row (interface thread).
    void SetRows(std::vector<Row> rows);
    void SetFilter(const Filter& filter);
    const Filter& GetFilter() const { return m_filter; }
    void SetHeadingIcons(const QIcon& heading, const std::array<QIcon, 3>& files);
    // A file's icon in the tree: its small picture, where the thumbnails
    // have one (else the category's icon).
    void SetThumbnails(const CThumbnailsModel* thumbnails) { m_thumbnails = thumbnails; }

    // What the container says of a file, as the thumbnails learn it.
    struct MediaDetails {
        QString url;
        std::int64_t size = 0;
        std::int64_t durationMs = -1;
        int width = 0, height = 0;
    };
    // Puts the details into every row of that URL and size (interface
    // thread) and repaints the rows.
    void SetMediaDetails(const std::vector<MediaDetails>& details);
    // Every row, shown or not.
    std::vector<const Row*> AllRows() const;

    // The row behind a file index; null for a heading.
    const Row* RowOf(const QModelIndex& index) const;
    bool IsHeading(const QModelIndex& index) const { return index.isValid() && !RowOf(index); }
    // Every row shown (the filter applied), in the order shown.
    std::vector<const Row*> ShownRows() const;
    std::size_t TotalRows() const { return m_rows.size(); }
    std::size_t ShownCount() const;
    // The index of a shown row, for tests and for keeping the selection.
    QModelIndex IndexOfRow(const Row* row, int column = 0) const;
    // The heading of a browser (CacheId) and, with category >= 0, of a
    // category under it; invalid when not shown.
    QModelIndex HeadingIndex(int browser, int category = -1) const;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QStringList mimeTypes() const override;

    // Names of the browsers' headings, by CacheId.
    static QString BrowserTitle(int browser);

private:
    struct Node;
    Node* NodeOf(const QModelIndex& index) const;  // the heading an index stands for; null for a file
    void Rebuild();  // headings and shown rows from m_rows, the filter and the sort
    void SortShown();
    bool Passes(const Row& row) const;

    std::vector<Row> m_rows;
    Filter m_filter;
    QString m_filterFolded;  // the filter text in lower case
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::unique_ptr<Node> m_root;
    QIcon m_headingIcon;
    std::array<QIcon, 3> m_fileIcons;
    const CThumbnailsModel* m_thumbnails = nullptr;
    QMultiHash<QString, int> m_rowsByUrl;  // made when details first arrive for these rows
};

#include "shell/DialogResources.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include "res/StringTable.h"

// Outside any namespace, as the resource initialiser wants. A static library
// keeps its compiled resources only when something refers to them.
static void InitDialogResources() { Q_INIT_RESOURCE(dialogs); }

namespace dialog_res {

namespace {

QString ResourcePath(int id) {
    static const bool initialised = (InitDialogResources(), true);
    (void)initialised;
    return QStringLiteral(":/dialogs/%1.svg").arg(id);
}

QPixmap Render(int id, const QSize& size, qreal ratio) {
    QSvgRenderer renderer(ResourcePath(id));
    if (!renderer.isValid() || size.isEmpty()) return {};
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

// Draws the SVG at whatever size a widget asks for, without relying on the
// SVG icon plug-in being installed.
class SvgIconEngine final : public QIconEngine {
public:
    explicit SvgIconEngine(int id) : m_id(id) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size() * painter->device()->devicePixelRatio(), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override { return Render(m_id, size, 1.0); }
    QIconEngine* clone() const override { return new SvgIconEngine(m_id); }

private:
    int m_id;
};

}  // namespace

QString String(int id) {
    const std::wstring_view text = LoadResString(id);
    return QString::fromWCharArray(text.data(), qsizetype(text.size()));
}

QPixmap Pixmap(int id, int size) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    return Render(id, QSize(size, size), ratio);
}

QIcon Icon(int id) {
    if (!QFile::exists(ResourcePath(id))) return {};
    return QIcon(new SvgIconEngine(id));
}

}  // namespace dialog_res

// The sketch program's window: documents in an MDI area, one Edit menu whose Undo
// and Redo follow the active document (a HistoryGroup), and the main title showing
// the active document with its modified marker.
#ifndef SKETCH_MAIN_WINDOW_H
#define SKETCH_MAIN_WINDOW_H

#include <kest/fwk/qt/history_group.h>

#include <QList>

#include <QMainWindow>
#include <functional>

QT_BEGIN_NAMESPACE
class QAction;
class QMdiArea;
QT_END_NAMESPACE

namespace sketch {

class DocumentWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The active document, or null.
    DocumentWindow* activeDocument() const;
    QList<DocumentWindow*> documents() const;
    kest::fwk::qt::HistoryGroup& historyGroup() { return m_group; }
    /// The action called `name` (its objectName), for scripts and tests.
    QAction* action(const QString& name) const;

public Q_SLOTS:
    DocumentWindow* newDocument();
    /// A new document with the active one's shapes (and their ids).
    DocumentWindow* duplicateDocument();
    /// Gives the selected shapes the active document's next colour in every open
    /// document that has them: one linked action, an entry in each of those
    /// documents, undone and redone together from any of them.
    void recolourEverywhere();

private:
    DocumentWindow* addDocument(DocumentWindow* document);
    QAction* makeAction(QMenu* menu, const char* name, const QString& text, std::function<void()> run);
    void updateTitle();
    void save();

    QMdiArea* m_area;
    kest::fwk::qt::HistoryGroup m_group;
    int m_created = 0;
};

}  // namespace sketch

#endif  // SKETCH_MAIN_WINDOW_H

// The sketch program's window: documents in an MDI area, one Edit menu whose Undo
// and Redo follow the active document (a HistoryGroup), and the main title showing
// the active document with its modified marker. A document with unsaved changes is
// closed, by Close or Quit, only once the user said whether to save it.
#ifndef SKETCH_MAIN_WINDOW_H
#define SKETCH_MAIN_WINDOW_H

#include <kest/fwk/qt/history_group.h>

#include <QList>
#include <QMainWindow>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QAction;
class QMdiArea;
QT_END_NAMESPACE

namespace sketch {

class DocumentWindow;
class RecoveryArea;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    /// Keeps crash journals in `recoveryFolder` and offers on start to restore those
    /// of sessions that were killed; none when it is empty or the journal library is
    /// not built.
    explicit MainWindow(const QString& recoveryFolder = QString(), QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The active document, or null.
    DocumentWindow* activeDocument() const;
    QList<DocumentWindow*> documents() const;
    kest::fwk::qt::HistoryGroup& historyGroup() { return m_group; }
    /// The action called `name` (its objectName), for scripts and tests.
    QAction* action(const QString& name) const;

public Q_SLOTS:
    DocumentWindow* newDocument();
    /// The document of the drawing `path` (the open one when it is open already), or
    /// null, after a message, when it cannot be read.
    DocumentWindow* openFile(const QString& path);
    /// Save writes the document's file, or asks for one as Save As does when it has
    /// none; each returns whether the document was written.
    bool save(DocumentWindow* document);
    bool saveAs(DocumentWindow* document);
    /// A new document with the active one's shapes (and their ids).
    DocumentWindow* duplicateDocument();
    /// Gives the selected shapes the active document's next colour in every open
    /// document that has them: one linked action, an entry in each of those
    /// documents, undone and redone together from any of them.
    void recolourEverywhere();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DocumentWindow* addDocument(DocumentWindow* document);
    QAction* makeAction(QMenu* menu, const char* name, const QString& text, std::function<void()> run);
    void updateTitle();
    /// Whether `document` may close: it has no unsaved changes, or the user saved
    /// them or chose to discard them.
    bool mayClose(DocumentWindow* document);
    /// Keeps every document window inside the area, as large as it fits.
    void fitWindows();
    /// Asks whether to restore the drawings of killed sessions, and does as told.
    void offerRecovery();

    QMdiArea* m_area;
    kest::fwk::qt::HistoryGroup m_group;
    int m_created = 0;
    std::unique_ptr<RecoveryArea> m_recovery;  // null: no crash journals
};

}  // namespace sketch

#endif  // SKETCH_MAIN_WINDOW_H

// Crash recovery on the journal library. Each open drawing writes a journal of its
// history, beside the drawing it started from, in a folder of its session that a
// lock file marks as alive. Closing a drawing removes its files; a session that was
// killed leaves them, and the next start offers to bring the drawings back.
#ifndef SKETCH_RECOVERY_H
#define SKETCH_RECOVERY_H

#include <kest/fwk/journal/registry.h>
#include <kest/fwk/journal/writer.h>

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace sketch {

class DocumentWindow;

/// The journal of one open drawing, in two files: BASE.start holds the drawing's
/// file (a line, empty for none), its name (a line) and the drawing the journal
/// starts from; BASE.journal its history since. Removed with the journal, which
/// the document ends when it closes.
class DocumentJournal : public QObject {
    Q_OBJECT

public:
    /// Journals `document`, whose history is empty, from its drawing as it is now;
    /// null, with `error`, when the files cannot be written.
    static std::unique_ptr<DocumentJournal> start(DocumentWindow& document, const QString& base, QString* error);
    /// The drawing of the files of `base` with its history replayed, the journal going
    /// on from there; null when nothing could be brought back. `problems` tells what
    /// the replay found, and whether the journal could not go on.
    static DocumentWindow* restore(const QString& base, QStringList* problems);
    /// The name the drawing of `base` had.
    static QString nameOf(const QString& base);
    ~DocumentJournal() override;

Q_SIGNALS:
    /// The journal could not describe a change and writes no more (see JournalWriter);
    /// a restore brings back the drawing as it was before that change.
    void stopped(const QString& why);

private:
    DocumentJournal(DocumentWindow& document, const QString& base, const QString& startDrawing);
    /// Writes BASE.start for the document as it is named now.
    bool writeStart(QString* error) const;

    DocumentWindow& m_document;
    QString m_base;
    QString m_startDrawing;
    kest::fwk::journal::CommandRegistry m_registry;
    kest::fwk::journal::JournalWriter m_writer;
};

/// The session folders in a root folder: this session's, and those of killed
/// sessions that this one took over.
class RecoveryArea {
public:
    /// Creates this session's folder in `root`, locked while the area lives.
    explicit RecoveryArea(const QString& root);
    /// Unlocks the folders held and removes those left empty.
    ~RecoveryArea();
    RecoveryArea(const RecoveryArea&) = delete;
    RecoveryArea& operator=(const RecoveryArea&) = delete;

    /// The base path of a new journal in this session's folder.
    QString newBase();
    /// The journals (base paths) of the sessions that were killed; their folders are
    /// held by this session from now on.
    QStringList claimOrphans();
    /// Lets go of the claimed folders as they are, for a later start to offer.
    void releaseOrphans();
    /// Removes the files of the claimed journals.
    void discardOrphans();

private:
    struct Folder {
        QString path;
        std::unique_ptr<QLockFile> lock;
    };

    QString m_root;
    Folder m_own;
    std::vector<Folder> m_orphans;
    QStringList m_orphanBases;
    int m_created = 0;
};

}  // namespace sketch

#endif  // SKETCH_RECOVERY_H

/*
 * Shows the states of a history as a tree: those on the current path are top-level rows, and the
 * others hang below the state they came from. Every change of the history rebuilds the whole node
 * table inside a model reset, and model indexes carry a position in that table. Selecting another
 * state makes the history travel to it by sequence number, and the selection is then set to where
 * the history really stands. A flag separates the model's own selection changes from the user's.
 */
#include <kest/fwk/qt/history.h>
#include <kest/fwk/qt/history_tree_model.h>

#include "support.h"

#include <QItemSelectionModel>

#include <map>
#include <vector>

namespace kest {
namespace fwk {
namespace qt {

struct HistoryTreeModel::Impl {
    /// A state as shown: its place in the tree by index into `nodes`.
    struct Node {
        // Identifies the state across rebuilds, which a position in `nodes` does not.
        unsigned long long sequence;
        QString name;
        bool current;
        bool onPath;
        int parent;  ///< -1: a top-level row
        int row;     ///< among its parent's children (or the top-level rows)
        std::vector<int> children;
    };

    explicit Impl(HistoryTreeModel* self) : q(self), selection(new QItemSelectionModel(self, self)) {
        startLabel = QCoreApplication::translate("kest::fwk::qt::HistoryTreeModel", "<start>");
        QObject::connect(selection, &QItemSelectionModel::currentChanged, q,
                         [this](const QModelIndex& current) { goTo(current); });
    }

    // Drops no earlier connections: it is called once, by the constructor.
    void follow(History* next) {
        history = next;
        if (next) {
            connections << QObject::connect(next, &History::historyChanged, q, [this] { refresh(); })
                        << QObject::connect(next, &QObject::destroyed, q, [this] {
                               // With no history, refresh() leaves an empty tree and does not
                               // touch the manager.
                               history = nullptr;
                               refresh();
                           });
        }
        refresh();
    }

    // The tree is read afresh: states come and go anywhere in it at every change.
    void refresh() {
        // Covers the reset as well as the selection, so neither can send the history travelling.
        Syncing guard(this);
        q->beginResetModel();
        nodes.clear();
        top.clear();
        if (history) {
            read(*history->manager());
        }
        q->endResetModel();
        selectCurrent();
    }

    void read(CHistoryUndoManager& manager) {
        std::map<unsigned long long, int> bySequence;
        HistoryState state;
        // Positions are asked for in turn until GetState() returns false. With start, 1 and 2 on
        // the path, 3 coming from 1 and 4 from 3, the top rows are start, 1 and 2, with 3 below 1
        // and 4 below 3.
        for (size_t i = 0; manager.GetState(i, &state); ++i) {
            Node node = {state.sequence,
                         state.command ? detail::nameOf(state.command) : startLabel,
                         state.isCurrent,
                         state.onCurrentPath,
                         -1,
                         0,
                         {}};
            const auto parent = bySequence.find(state.parentSequence);
            const int at = static_cast<int>(nodes.size());
            // A state whose parent has not been read before it becomes a top-level row as well.
            if (!state.onCurrentPath && parent != bySequence.end()) {
                node.parent = parent->second;
            }
            bySequence[state.sequence] = at;
            nodes.push_back(node);
            // Taken after push_back(), which may move the nodes and would leave an earlier
            // reference to a `children` list dangling.
            std::vector<int>& siblings = node.parent < 0 ? top : nodes[static_cast<size_t>(node.parent)].children;
            // The sibling count before this one is added is its row: 0 for the first, 1 for the
            // second.
            nodes.back().row = static_cast<int>(siblings.size());
            siblings.push_back(at);
        }
    }

    void selectCurrent() {
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].current) {
                selection->setCurrentIndex(indexOfNode(static_cast<int>(i)),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                return;
            }
        }
        // Reached when no node is current, as in an empty tree.
        selection->clear();
    }

    QModelIndex indexOfNode(int node) const {
        // The id is the position in `nodes`; a parent of -1 gives the invalid index that Qt uses
        // for the root.
        return node < 0 ? QModelIndex() : q->createIndex(nodes[static_cast<size_t>(node)].row, 0, quintptr(node));
    }

    const Node* nodeOf(const QModelIndex& index) const {
        // The id is checked against the present table, since another index may carry a number past
        // its end.
        if (!index.isValid() || index.model() != q || index.internalId() >= nodes.size()) {
            return nullptr;
        }
        return &nodes[static_cast<size_t>(index.internalId())];
    }

    void goTo(const QModelIndex& current) {
        const Node* node = nodeOf(current);
        if (syncing || !history || !node || node->current) {
            return;
        }
        History* const shown = history;
        // Copied out along with the name: the travel can trigger refresh(), which clears `nodes`
        // and leaves `node` dangling.
        const unsigned long long sequence = node->sequence;
        const QString what =
            QCoreApplication::translate("kest::fwk::qt::HistoryTreeModel", "Going to \"%1\"").arg(node->name);
        const QPointer<HistoryTreeModel> alive(q);
        detail::runForWidget(shown, what, [shown, sequence] { return shown->manager()->GoToSequence(sequence); });
        if (alive && history) {
            Syncing guard(this);
            selectCurrent();  // where the travel stopped, also when it failed
        }
    }

    struct Syncing {
        // Remembers the earlier value so that nested guards end in the right order.
        explicit Syncing(Impl* owner) : p(owner), before(owner->syncing) { p->syncing = true; }
        ~Syncing() { p->syncing = before; }
        Impl* p;
        bool before;
    };

    HistoryTreeModel* const q;
    QItemSelectionModel* const selection;
    // Not owned, and may become null at any signal, hence the test after the travel.
    QPointer<History> history;
    QList<QMetaObject::Connection> connections;
    // In the order they were read. Parents, children and `top` are positions in it, valid until
    // the next refresh().
    std::vector<Node> nodes;
    std::vector<int> top;
    bool syncing = false;
    QString startLabel;
};

HistoryTreeModel::HistoryTreeModel(History* history, QObject* parent)
    : QAbstractItemModel(parent), m_impl(new Impl(this)) {
    m_impl->follow(history);
}

HistoryTreeModel::~HistoryTreeModel() {
    // The connected lambdas use the private part and must be cut off before it is deleted.
    for (const QMetaObject::Connection& connection : m_impl->connections) {
        disconnect(connection);
    }
    delete m_impl;
}

History* HistoryTreeModel::history() const { return m_impl->history; }

QString HistoryTreeModel::startLabel() const { return m_impl->startLabel; }

void HistoryTreeModel::setStartLabel(const QString& label) {
    m_impl->startLabel = label;
    // The label was copied into the nodes, so they have to be read again, which resets the views.
    m_impl->refresh();
}

QItemSelectionModel* HistoryTreeModel::selectionModel() const { return m_impl->selection; }

// Gives an invalid index for an unknown sequence; a valid one holds until the next refresh().
QModelIndex HistoryTreeModel::indexOf(unsigned long long sequence) const {
    for (size_t i = 0; i < m_impl->nodes.size(); ++i) {
        if (m_impl->nodes[i].sequence == sequence) {
            return m_impl->indexOfNode(static_cast<int>(i));
        }
    }
    return QModelIndex();
}

QModelIndex HistoryTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) {
        return QModelIndex();
    }
    const Impl::Node* node = m_impl->nodeOf(parent);
    // Only an invalid parent stands for the top level; a valid one that matches no node has no
    // children.
    if (parent.isValid() && !node) {
        return QModelIndex();
    }
    const std::vector<int>& rows = node ? node->children : m_impl->top;
    return static_cast<size_t>(row) < rows.size() ? m_impl->indexOfNode(rows[static_cast<size_t>(row)]) : QModelIndex();
}

QModelIndex HistoryTreeModel::parent(const QModelIndex& child) const {
    const Impl::Node* node = m_impl->nodeOf(child);
    return node ? m_impl->indexOfNode(node->parent) : QModelIndex();
}

int HistoryTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        // toInt() caps the count at INT_MAX.
        return detail::toInt(m_impl->top.size());
    }
    const Impl::Node* node = m_impl->nodeOf(parent);
    return node ? detail::toInt(node->children.size()) : 0;
}

int HistoryTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant HistoryTreeModel::data(const QModelIndex& index, int role) const {
    const Impl::Node* node = m_impl->nodeOf(index);
    if (!node) {
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return node->name;
    // Stored as qulonglong, the type to read it back with, as the number may exceed an int.
    case SequenceRole: return QVariant::fromValue<qulonglong>(node->sequence);
    case CurrentRole: return node->current;
    case OnPathRole: return node->onPath;
    default: return QVariant();
    }
}

QHash<int, QByteArray> HistoryTreeModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert(SequenceRole, "sequence");
    names.insert(CurrentRole, "current");
    names.insert(OnPathRole, "onPath");
    return names;
}

}  // namespace qt
}  // namespace fwk
}  // namespace kest

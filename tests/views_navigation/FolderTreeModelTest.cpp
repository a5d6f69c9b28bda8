// The folder tree's model on its own: many siblings (several blocks of its child lists), the order
// of the C locale and of a real one, and the model's consistency as Qt's tester sees it.
#include <QAbstractItemModelTester>
#include <QCollator>
#include <random>

#include "FolderTreeModel.h"

namespace {

using Node = FolderTreeModel::Node;

// Restores the default locale when it leaves.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_saved); }
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    QLocale m_saved;
};

std::vector<QString> Names(const FolderTreeModel& model, const Node* parent)
{
    std::vector<QString> names;
    parent->children.ForEach([&](const Node* node) { names.push_back(node->name); });
    EXPECT_EQ(static_cast<int>(names.size()), model.rowCount(model.IndexOf(parent)));
    return names;
}

} // namespace

TEST(FolderTreeModel, ManySiblingsKeepTheCollationOrderAndTheirRows)
{
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        SCOPED_TRACE(locale.name().toStdString());
        const DefaultLocale useLocale(locale);
        FolderTreeModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        Node* root = model.Insert(nullptr, QStringLiteral("mailbox.pst"), 11);

        // Enough names for many blocks, with repeats in other cases to check that equal names keep
        // their order of arrival.
        std::mt19937 random(11);
        std::vector<std::pair<QString, Node*>> arrivals;
        for (int i = 0; i < 1500; ++i) {
            const uint32_t n = random() % 400;
            QString name = QStringLiteral("Folder %1").arg(n);
            if (random() % 2)
                name = name.toUpper();
            arrivals.emplace_back(name, model.Insert(root, name, 10));
        }
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        collator.setNumericMode(true);
        std::vector<std::pair<QString, Node*>> expected = arrivals;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });

        ASSERT_EQ(root->children.Size(), static_cast<int>(expected.size()));
        for (int row = 0; row < root->children.Size(); ++row) {
            const Node* node = root->children.At(row);
            ASSERT_EQ(node, expected[static_cast<size_t>(row)].second) << row;
            ASSERT_EQ(root->children.RowOf(node), row);
            const QModelIndex index = model.index(row, 0, model.IndexOf(root));
            ASSERT_EQ(FolderTreeModel::NodeOf(index), node);
            ASSERT_EQ(index.parent(), model.IndexOf(root));
        }
        EXPECT_EQ(root->children.At(root->children.Size()), nullptr);
        EXPECT_EQ(root->children.At(-1), nullptr);
    }
}

TEST(FolderTreeModel, ReadersOrderAsTheLocaleDoes)
{
    // Case ignored everywhere; a real locale also puts numbers in their order and accents beside
    // their letters.
    struct Case {
        QLocale locale;
        std::vector<QString> arrivals;
        std::vector<QString> sorted;
    };
    const Case cases[] = {
        {QLocale::c(), {u"beta"_qs, u"Alpha"_qs, u"alpha"_qs, u"受信トレイ"_qs, u"BETA"_qs},
         {u"Alpha"_qs, u"alpha"_qs, u"beta"_qs, u"BETA"_qs, u"受信トレイ"_qs}},
        {QLocale(QLocale::English, QLocale::UnitedStates),
         {u"Folder 10"_qs, u"folder 9"_qs, u"Élan"_qs, u"Zulu"_qs, u"eagle"_qs},
         {u"eagle"_qs, u"Élan"_qs, u"folder 9"_qs, u"Folder 10"_qs, u"Zulu"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const DefaultLocale useLocale(c.locale);
        FolderTreeModel model;
        Node* root = model.Insert(nullptr, u"root"_qs, 11);
        for (const QString& name : c.arrivals)
            model.Insert(root, name, 10);
        EXPECT_EQ(Names(model, root), c.sorted);
    }
}

TEST(FolderTreeModel, NestedItemsAndClearAsTheTesterSeesThem)
{
    FolderTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Node* root = model.Insert(nullptr, u"root"_qs, 11);
    Node* branch = nullptr;
    for (int i = 0; i < 300; ++i) {
        Node* node = model.Insert(i % 3 == 0 || !branch ? root : branch, QStringLiteral("n%1").arg(299 - i), 10);
        if (i % 50 == 0)
            branch = node;
    }
    for (Node* node = branch; node; node = node->parent == model.Top() ? nullptr : node->parent) {
        const QModelIndex index = model.IndexOf(node);
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(FolderTreeModel::NodeOf(index), node);
    }
    model.NodeChanged(branch);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.Top()->children.Size(), 0);
}

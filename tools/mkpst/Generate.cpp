// mkpst: generated mailboxes, deterministic for a seed.
#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <string>

#include "MailboxPlan.h"

namespace mkpst {

namespace {

using pstwriter::ItemAddress;
using pstwriter::ItemAttachment;
using pstwriter::ItemDescription;
using pstwriter::ItemRecipient;

constexpr std::array<std::u16string_view, 8> kPeople{u"Ada Lindqvist", u"Bruno Okafor", u"Chen Wei", u"Dana Petrov",
                                                     u"Emil Sørensen", u"Fatima Haddad", u"Gus Moreau",
                                                     u"Hana Kobayashi"};
constexpr std::array<std::u16string_view, 8> kTopics{u"budget", u"release plan", u"meeting notes", u"invoice",
                                                     u"travel", u"review", u"quarterly report", u"lunch"};

// 2024-01-01T00:00:00Z
constexpr int64_t kBaseTime = 1704067200;

// Numbers from the seed: std::mt19937_64 gives the same sequence everywhere; the reductions below
// are our own, so the mailbox does not depend on a library's distributions.
class Random {
public:
    explicit Random(uint64_t seed) : m_engine(seed) {}
    uint64_t Below(uint64_t n) { return n ? m_engine() % n : 0; }
    uint8_t Byte() { return static_cast<uint8_t>(m_engine() >> 56); }

private:
    std::mt19937_64 m_engine;
};

std::u16string Number(int value, int width)
{
    std::u16string digits;
    for (const char c : std::to_string(value))
        digits += static_cast<char16_t>(c);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), u'0');
    return digits;
}

ItemAddress Person(size_t index)
{
    const std::u16string name(kPeople[index % kPeople.size()]);
    std::u16string local;
    for (char16_t c : name)
        if (c == u' ')
            local += u'.';
        else if (c < 0x80)
            local += static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c);
    return {name, local + u"@example.org"};
}

ItemDescription Mail(int index, int attachments, Random& random)
{
    ItemDescription mail;
    const std::u16string topic(kTopics[random.Below(kTopics.size())]);
    const std::u16string number = Number(index, 5);
    mail.subject = u"Generated mail " + number + u": " + topic;
    mail.sender = Person(random.Below(kPeople.size()));
    mail.recipients.push_back({Person(random.Below(kPeople.size())), ItemRecipient::To});
    if (random.Below(3) == 0)
        mail.recipients.push_back({Person(random.Below(kPeople.size())), ItemRecipient::Cc});
    mail.deliveryTime = pstwriter::FileTimeFromUnix(kBaseTime + int64_t{index} * 2221);
    mail.read = random.Below(4) != 0;
    mail.body = u"Hello,\r\n\r\nThis is mail " + number + u" about the " + topic + u".\r\nLine " +
                Number(static_cast<int>(random.Below(100000)), 5) + u".\r\n\r\nRegards,\r\n" + mail.sender.name;
    if (index % 3 == 1)
        mail.html = "<html><body><p>Mail " + std::to_string(index) + "</p></body></html>";
    if (index % 7 == 3)
        mail.rtf = pstwriter::RtfFromPlainText(mail.body);
    for (int a = 0; a < attachments; ++a) {
        ItemAttachment att;
        att.fileName = u"attachment-" + number + u"-" + Number(a + 1, 1) + (a % 2 ? u".bin" : u".txt");
        att.data.resize(64 + random.Below(8192));
        for (uint8_t& b : att.data)
            b = random.Byte();
        mail.attachments.push_back(std::move(att));
    }
    return mail;
}

} // namespace

bool GenerateMailbox(const GenerateOptions& options, MailboxPlan& plan, std::string& error)
{
    if (options.messages < 0 || options.attachments < 0 || options.deleteCount < 0) {
        error = "counts must not be negative";
        return false;
    }
    if (options.deleteCount > options.messages) {
        error = "--delete " + std::to_string(options.deleteCount) + " is more than the " +
                std::to_string(options.messages) + " generated mails";
        return false;
    }
    PlannedFolder inbox{{u"Inbox"}, u"IPF.Note", {}};
    PlannedFolder projects{{u"Inbox", u"Projects"}, u"IPF.Note", {}};
    Random random(options.seed);
    std::vector<std::pair<PlannedFolder*, size_t>> where;
    for (int i = 0; i < options.messages; ++i) {
        PlannedFolder& folder = i % 5 == 4 ? projects : inbox;
        folder.items.push_back({Mail(i + 1, options.attachments, random), false});
        where.emplace_back(&folder, folder.items.size() - 1);
    }
    // The deleted mails: the first K of a shuffle of all, drawn from a stream of their own so
    // that K changes nothing else.
    Random choose(options.seed ^ 0x9E3779B97F4A7C15ULL);
    std::vector<size_t> order(where.size());
    std::iota(order.begin(), order.end(), size_t{0});
    for (size_t i = 0; i < static_cast<size_t>(options.deleteCount); ++i) {
        std::swap(order[i], order[i + choose.Below(order.size() - i)]);
        const auto& [folder, at] = where[order[i]];
        folder->items[at].deleteAfter = true;
    }
    plan.folders.push_back(std::move(inbox));
    if (!projects.items.empty())
        plan.folders.push_back(std::move(projects));
    return true;
}

} // namespace mkpst

// The program's embedded resources: the beep, the version block, the dialog
// templates and the icons, read back through FindResourceW and friends; and the
// lookup's behaviour on bad arguments and malformed images.

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "platform/src/internal.h"
#include "ui/res/resource.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A non-owning view of one resource. A null p means the lookup failed, so callers must test p
// before they read anything through it.
struct Blob {
    const BYTE *p = nullptr;
    DWORD n = 0;
};

// Leaves the error code of a failed lookup in place, so that callers can print GetLastError() with
// their own message. Nothing is freed afterwards, because the pointer refers to the module's own
// resource data.
Blob Load(LPCWSTR name, LPCWSTR type)
{
    HMODULE hMod = GetModuleHandleW(nullptr);
    HRSRC h = FindResourceW(hMod, name, type);
    if (!h)
        return {};
    return {static_cast<const BYTE *>(LockResource(LoadResource(hMod, h))), SizeofResource(hMod, h)};
}

// Little-endian reader with bounds checks that fail the test instead of overrunning.
class Reader {
public:
    // The starting offset counts from p, not from where reading begins. Align4 therefore rounds
    // relative to the start of the whole buffer even when the reader starts in the middle of it.
    Reader(const BYTE *p, size_t n, size_t off = 0) : m_p(p), m_n(n), m_off(off) {}
    WORD Word() { return static_cast<WORD>(Get(2)); }
    DWORD Dword() { return static_cast<DWORD>(Get(4)); }
    std::u16string Text()
    {
        std::u16string s;
        // A read past the end yields 0, which also ends this loop, so text without a terminator
        // cannot keep it running.
        while (WORD c = Word())
            s.push_back(static_cast<char16_t>(c));
        return s;
    }
    // A dialog template's "ordinal or text" field.
    std::u16string SzOrOrd()
    {
        WORD w = Word();
        // 0xFFFF announces an ordinal in the next word. It is returned as "#" followed by one code
        // unit holding the number, the same form that Ord builds, so the two compare directly. A
        // first word of 0 means the field is absent and gives an empty string.
        if (w == 0xFFFF)
            return u"#" + std::u16string(1, static_cast<char16_t>(Word()));
        std::u16string s;
        for (; w; w = Word())
            s.push_back(static_cast<char16_t>(w));
        return s;
    }
    // Rounds up to a multiple of four: 41 becomes 44, and 44 stays 44.
    void Align4() { m_off = (m_off + 3) & ~size_t(3); }
    size_t Off() const { return m_off; }
    // Does no bounds check; a bad position is noticed by the next read.
    void Seek(size_t off) { m_off = off; }
    bool Ok() const { return m_ok; }

private:
    uint32_t Get(size_t k)
    {
        // A failed read leaves the offset where it was and clears m_ok for good, which the parsing
        // loops use to stop early.
        if (m_off + k > m_n) {
            m_ok = false;
            ADD_FAILURE() << "read past the end at offset " << m_off << " of " << m_n;
            return 0;
        }
        // v starts at zero because a two-byte read fills just the low half. Copying with memcpy
        // also allows odd offsets, where a cast pointer would be misaligned.
        uint32_t v = 0;
        std::memcpy(&v, m_p + m_off, k);
        m_off += k;
        return v;
    }
    const BYTE *m_p;
    size_t m_n, m_off;
    bool m_ok = true;
};

std::u16string Ord(WORD id) { return u"#" + std::u16string(1, static_cast<char16_t>(id)); }

std::string Utf8(const std::u16string &s) { return lb::Utf8FromWide(s); }

// --- the beep -----------------------------------------------------------------

double ToneLevel(const std::vector<double> &x, double hz)
{
    // Correlates the samples with a cosine and a sine at the given frequency and takes the length
    // of the result, so the phase of the tone does not matter. A pure tone of amplitude A comes
    // out as about A / 2. x must not be empty, since the sum is divided by its size.
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double a = 2 * M_PI * hz * static_cast<double>(i) / 22050.0;
        re += x[i] * std::cos(a);
        im -= x[i] * std::sin(a);
    }
    return std::hypot(re, im) / static_cast<double>(x.size());
}

// Root mean square over the half-open range from..to. The range must not be empty and must lie
// inside x.
double Rms(const std::vector<double> &x, size_t from, size_t to)
{
    double s = 0;
    for (size_t i = from; i < to; ++i)
        s += x[i] * x[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

TEST(Resources, BeepIsTheWaveFileItShouldBe)
{
    Blob b = Load(MAKEINTRESOURCE(IDW_BEEP), TEXT("WAVE"));
    ASSERT_NE(b.p, nullptr) << "no WAVE 132 among the resources, error " << GetLastError();
    // Fatal on a mismatch, because the checks below use fixed offsets into b.p, many of them
    // without going through Reader.
    ASSERT_EQ(b.n, 3218u);
    // What the program carries is the committed clip, byte for byte.
    std::ifstream f(LB_SOURCE_DIR "/ui/res/beep.wav", std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The size comparison comes first and guards memcmp. If the file cannot be opened, the vector
    // is empty and the check fails.
    EXPECT_TRUE(file.size() == b.n && std::memcmp(file.data(), b.p, b.n) == 0)
        << "embedded beep differs from ui/res/beep.wav (" << file.size() << " bytes)";
    // The type name is found whatever its letter case.
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCE(IDW_BEEP), TEXT("wave")),
              FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCE(IDW_BEEP), TEXT("WAVE")));

    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.p), 4), "RIFF");
    Reader r(b.p, b.n, 4);
    // The RIFF size leaves out the eight bytes of tag and size before it: 3218 - 8 = 3210.
    EXPECT_EQ(r.Dword(), 3210u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.p) + 8, 8), "WAVEfmt ");
    r.Seek(16);
    EXPECT_EQ(r.Dword(), 16u);
    EXPECT_EQ(r.Word(), 1) << "format tag";
    EXPECT_EQ(r.Word(), 2) << "channels";
    EXPECT_EQ(r.Dword(), 22050u) << "sample rate";
    // The sample rate times the block alignment: 22050 * 2 = 44100.
    EXPECT_EQ(r.Dword(), 44100u) << "bytes per second";
    EXPECT_EQ(r.Word(), 2) << "block alignment";
    EXPECT_EQ(r.Word(), 8) << "bits per sample";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.p) + 36, 4), "data");
    r.Seek(40);
    // 3100 bytes are 1550 frames of two one-byte samples, about 70 ms of sound.
    EXPECT_EQ(r.Dword(), 3100u);
    // Exactly one more chunk, which ends the file.
    r.Seek(44 + 3100 + 4);
    DWORD cbTail = r.Dword();
    // Chunks are padded to an even length, and the pad byte is not counted in the chunk's size.
    // Header, samples and the tail's own eight-byte header make 3152, so the padded tail has to be
    // 66 bytes.
    EXPECT_EQ(44 + 3100 + 8 + cbTail + (cbTail & 1), 3218u) << "trailing chunk of " << cbTail << " bytes";

    const BYTE *pcm = b.p + 44;
    std::vector<double> left, right;
    int pinned = 0;
    double diff = 0;
    // Eight-bit PCM is unsigned with silence at 128, so 0 maps to -1.0 and 255 to about 0.99. The
    // channels are interleaved, left sample first.
    for (int i = 0; i < 1550; ++i) {
        left.push_back((pcm[2 * i] - 128) / 128.0);
        right.push_back((pcm[2 * i + 1] - 128) / 128.0);
        // Counts samples at either end of the range, each channel separately. A frame can add two,
        // which is why the share is taken of 3100 and not of 1550.
        pinned += (pcm[2 * i] == 0 || pcm[2 * i] == 255) + (pcm[2 * i + 1] == 0 || pcm[2 * i + 1] == 255);
        diff += std::fabs(left.back() - right.back());
    }
    double share = pinned / 3100.0;
    EXPECT_GT(share, 0.12) << "not loud enough";
    EXPECT_LT(share, 0.30) << "more square wave than beep";
    EXPECT_LT(diff / 1550, 0.1) << "channels differ too much";

    // The steady middle: 2.1 and 4.2 kHz about equal, 6.3 kHz weaker but present,
    // other frequencies far below.
    std::vector<double> mid(left.begin() + 200, left.end() - 100);
    double f1 = ToneLevel(mid, 2100), f2 = ToneLevel(mid, 4200), f3 = ToneLevel(mid, 6300);
    // Probes below, between and above the three tones, and keeps the strongest reading.
    double off = std::max({ToneLevel(mid, 1000), ToneLevel(mid, 3150), ToneLevel(mid, 5250), ToneLevel(mid, 8000)});
    EXPECT_GT(f1 / f2, 0.6) << "2.1 kHz " << f1 << ", 4.2 kHz " << f2;
    EXPECT_LT(f1 / f2, 1.6) << "2.1 kHz " << f1 << ", 4.2 kHz " << f2;
    EXPECT_LT(f3, std::min(f1, f2)) << "6.3 kHz " << f3;
    EXPECT_GT(f3, 0.15 * std::min(f1, f2)) << "6.3 kHz " << f3;
    EXPECT_LT(off, 0.25 * f3) << "energy away from the three tones: " << off;

    // Rises over the first 8 ms (176 frames), falls over the last 4 ms (88 frames).
    double body = Rms(left, 300, 1400);
    EXPECT_LT(Rms(left, 0, 22), 0.3 * body) << "first millisecond";
    EXPECT_LT(Rms(left, 0, 88), Rms(left, 88, 176)) << "no rise";
    EXPECT_GT(Rms(left, 176, 264), 0.8 * body) << "still rising after 8 ms";
    EXPECT_LT(Rms(left, 1528, 1550), 0.3 * body) << "last millisecond";
    // Frame 1462 is where the last 88 of the 1550 frames begin, so this window ends just before
    // the fall.
    EXPECT_GT(Rms(left, 1440, 1462), 0.8 * body) << "falls too early";
}

// --- the version block ------------------------------------------------------------

struct VerNode {
    std::u16string key;
    // 1 means that the stored value length counts 16-bit characters; otherwise it counts bytes.
    WORD wType = 0;
    // The bytes as stored, for text as well; TextValue turns them into a string.
    std::vector<BYTE> value;
    std::vector<VerNode> children;
};

// Reads the node at off and, by recursion, everything nested in it. Each call gets the whole block
// rather than a slice, because the padding is measured from the start of the block. If the
// declared length does not fit, the test fails and the node comes back with its key but no value
// or children.
VerNode ReadVerNode(const BYTE *p, size_t n, size_t off)
{
    Reader r(p, n, off);
    VerNode node;
    WORD wLength = r.Word();
    WORD wValueLength = r.Word();
    node.wType = r.Word();
    node.key = r.Text();
    r.Align4();
    // A text value with a stored length of 4 takes up 8 bytes.
    size_t cbValue = node.wType == 1 ? wValueLength * 2u : wValueLength;
    size_t end = off + wLength;
    if (end > n || !r.Ok()) {
        ADD_FAILURE() << "version node overruns its block";
        return node;
    }
    // Keeps the value inside its node: with the end at 100 and the offset at 96, a claimed 10
    // bytes become 4. The inner min stops the unsigned subtraction from wrapping when alignment
    // has moved the offset beyond the end.
    cbValue = std::min(cbValue, end - std::min(end, r.Off()));
    node.value.assign(p + r.Off(), p + r.Off() + cbValue);
    r.Seek(r.Off() + cbValue);
    r.Align4();
    // Six bytes are the three header words; anything shorter is padding and not a child.
    while (r.Off() + 6 <= end) {
        size_t at = r.Off();
        // A second reader peeks at the child's length, so that r stays at the child's start.
        Reader len(p, n, at);
        WORD childLen = len.Word();
        // A zero length would never move the loop past this offset.
        if (childLen == 0)
            break;
        node.children.push_back(ReadVerNode(p, n, at));
        // Steps by the child's declared length, whatever the recursive call consumed. A child at
        // 40 with length 38 ends at 78, so the next one starts at 80.
        r.Seek((at + childLen + 3) & ~size_t(3));
    }
    return node;
}

// Searches direct children and compares keys exactly, including letter case. The result points
// into n, so the tree must outlive it.
const VerNode *Child(const VerNode &n, const std::u16string &key)
{
    for (const VerNode &c : n.children)
        if (c.key == key)
            return &c;
    return nullptr;
}

std::u16string TextValue(const VerNode &n)
{
    std::u16string s;
    // Joins byte pairs, low byte first, and stops at the terminator if the value includes one. A
    // single odd byte at the end is ignored.
    for (size_t i = 0; i + 1 < n.value.size(); i += 2) {
        char16_t c = static_cast<char16_t>(n.value[i] | n.value[i + 1] << 8);
        if (!c)
            break;
        s.push_back(c);
    }
    return s;
}

TEST(Resources, VersionBlockNamesTheProduct)
{
    Blob b = Load(MAKEINTRESOURCE(1), RT_VERSION);
    ASSERT_NE(b.p, nullptr) << "no version resource, error " << GetLastError();
    VerNode root = ReadVerNode(b.p, b.n, 0);
    EXPECT_EQ(Utf8(root.key), "VS_VERSION_INFO");
    ASSERT_EQ(root.value.size(), 52u) << "fixed file info";
    Reader fixed(root.value.data(), root.value.size());
    EXPECT_EQ(fixed.Dword(), 0xFEEF04BDu);
    // Skips the structure version; without this read the version checks below would all be off by
    // one field.
    fixed.Dword();
    // The major number is in the high word and the minor number in the low word.
    EXPECT_EQ(fixed.Dword(), 0x00010002u) << "file version 1.2";
    EXPECT_EQ(fixed.Dword(), 0u) << "file version .0.0";
    EXPECT_EQ(fixed.Dword(), 0x00010002u) << "product version 1.2";
    EXPECT_EQ(fixed.Dword(), 0u) << "product version .0.0";

    const VerNode *sfi = Child(root, u"StringFileInfo");
    ASSERT_NE(sfi, nullptr);
    // The key is the language and the code page in hex: 0x0411, then 0x04e4, which is 1252. The
    // Translation value checked at the end has to name the same pair.
    const VerNode *table = Child(*sfi, u"041104e4");
    ASSERT_NE(table, nullptr) << "no string block 041104e4";
    const struct {
        std::u16string key, value;
    } expected[] = {
        {u"CompanyName", u"Quorvane"},
        {u"FileDescription", u"Tavi目覚まし時計"},
        {u"ProductName", u"Tavi目覚まし時計"},
        {u"FileVersion", u"1, 2, 0, 0"},
        {u"ProductVersion", u"1, 2, 0, 0"},
    };
    for (const auto &e : expected) {
        const VerNode *s = Child(*table, e.key);
        ASSERT_NE(s, nullptr) << Utf8(e.key);
        EXPECT_EQ(Utf8(TextValue(*s)), Utf8(e.value)) << Utf8(e.key);
    }
    const VerNode *copyright = Child(*table, u"LegalCopyright");
    ASSERT_NE(copyright, nullptr);
    EXPECT_NE(TextValue(*copyright).find(u"Quorvane"), std::u16string::npos) << Utf8(TextValue(*copyright));

    const VerNode *vfi = Child(root, u"VarFileInfo");
    ASSERT_NE(vfi, nullptr);
    const VerNode *tr = Child(*vfi, u"Translation");
    ASSERT_NE(tr, nullptr);
    ASSERT_EQ(tr->value.size(), 4u);
    Reader t(tr->value.data(), 4);
    EXPECT_EQ(t.Word(), 0x411);
    EXPECT_EQ(t.Word(), 1252);
}

// --- the dialog templates ---------------------------------------------------------

struct Item {
    // The expected tables below fill this struct by position, so the field order must not change
    // without them.
    DWORD style;
    short x, y, cx, cy;
    WORD id;
    // Both fields can hold text or an ordinal in the form made by Ord; an icon control keeps the
    // icon's id in text.
    std::u16string cls, text;
};

struct Dialog {
    DWORD style, exStyle;
    short x, y, cx, cy;
    std::u16string menu, cls, caption, face;
    // Stays 0, and face stays empty, when the template has no DS_SETFONT.
    WORD wPointSize;
    std::vector<Item> items;
};

// Expects a blob that was found; the tests assert that before calling. The fields have variable
// length, so they must be read strictly in template order.
Dialog ReadDialog(const Blob &b)
{
    Dialog d{};
    Reader r(b.p, b.n);
    d.style = r.Dword();
    d.exStyle = r.Dword();
    WORD n = r.Word();
    d.x = static_cast<short>(r.Word());
    d.y = static_cast<short>(r.Word());
    d.cx = static_cast<short>(r.Word());
    d.cy = static_cast<short>(r.Word());
    d.menu = r.SzOrOrd();
    d.cls = r.SzOrOrd();
    d.caption = r.Text();
    // The font fields exist only with this style bit. Reading them without it would eat into the
    // first control.
    if (d.style & DS_SETFONT) {
        d.wPointSize = r.Word();
        d.face = r.Text();
    }
    // The count comes from the data, so the loop also stops at the first overrun instead of
    // reporting one failure after another.
    for (WORD i = 0; i < n && r.Ok(); ++i) {
        // Every control starts on a four-byte boundary, counted from the start of the template.
        r.Align4();
        Item it{};
        it.style = r.Dword();
        EXPECT_EQ(r.Dword(), 0u) << "control " << i << " has an extended style";
        it.x = static_cast<short>(r.Word());
        it.y = static_cast<short>(r.Word());
        it.cx = static_cast<short>(r.Word());
        it.cy = static_cast<short>(r.Word());
        it.id = r.Word();
        it.cls = r.SzOrOrd();
        it.text = r.SzOrOrd();
        WORD extra = r.Word();
        r.Seek(r.Off() + extra);
        d.items.push_back(it);
    }
    // Seek checks nothing, so if the last control claims too much extra data, it shows only here.
    EXPECT_LE(r.Off(), b.n);
    return d;
}

// The templates store these window classes as ordinals, so they are compared in the form that
// SzOrOrd returns.
const std::u16string kButton = Ord(0x0080), kStatic = Ord(0x0082), kComboBox = Ord(0x0085);
const DWORD kDlgStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_SETFONT;
const DWORD kCV = WS_CHILD | WS_VISIBLE;
const WORD kNone = 0xFFFF;

void ExpectDialog(const Dialog &d, short cx, short cy, const std::u16string &caption, const std::vector<Item> &want)
{
    EXPECT_EQ(d.style, kDlgStyle) << std::hex << d.style;
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.cx, cx);
    EXPECT_EQ(d.cy, cy);
    EXPECT_EQ(d.menu, u"") << "no menu";
    EXPECT_EQ(d.cls, u"") << "the standard dialog class";
    EXPECT_EQ(Utf8(d.caption), Utf8(caption));
    EXPECT_EQ(d.wPointSize, 9);
    EXPECT_EQ(Utf8(d.face), "ＭＳ Ｐゴシック");
    // Fatal, because the loop indexes both lists with one counter. It leaves only this helper, not
    // the test that called it.
    ASSERT_EQ(d.items.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const Item &g = d.items[i], &w = want[i];
        // Adds the control's position and id to every failure inside the loop, since the checks
        // themselves print just the values.
        SCOPED_TRACE("control " + std::to_string(i) + " (" + std::to_string(w.id) + ")");
        EXPECT_EQ(g.id, w.id);
        EXPECT_EQ(g.style, w.style) << std::hex << g.style << " want " << w.style;
        EXPECT_EQ(g.cls, w.cls);
        EXPECT_EQ(Utf8(g.text), Utf8(w.text));
        EXPECT_EQ(g.x, w.x);
        EXPECT_EQ(g.y, w.y);
        EXPECT_EQ(g.cx, w.cx);
        EXPECT_EQ(g.cy, w.cy);
    }
}

TEST(Resources, MainDialogTemplate)
{
    Blob b = Load(MAKEINTRESOURCE(IDD_MAIN), RT_DIALOG);
    ASSERT_NE(b.p, nullptr) << "no dialog 102, error " << GetLastError();
    const DWORD text = kCV | SS_LEFT | WS_GROUP;
    const DWORD push = kCV | BS_PUSHBUTTON | WS_TABSTOP;
    // Controls are compared in template order. IDC_SETTING and IDC_STOP occupy the same rectangle,
    // and the second lacks WS_VISIBLE, so just the settings button shows at first.
    ExpectDialog(ReadDialog(b), 123, 105, u"Tavi目覚まし時計", {
        {text, 18, 9, 101, 11, IDC_DATE, kStatic, u"YYYY/MM/DD"},
        {text, 4, 24, 115, 27, IDC_TIME, kStatic, u"HH:MM:SS"},
        {text, 18, 61, 101, 11, IDC_NEXT, kStatic, u"次回: "},
        {kCV | BS_AUTOCHECKBOX | BS_MULTILINE | WS_TABSTOP, 4, 74, 75, 24, IDC_ALARM, kButton, u"0:00に目覚ましを鳴らす"},
        {push, 82, 80, 37, 18, IDC_SETTING, kButton, u"設定(&S)..."},
        {push & ~WS_VISIBLE, 82, 80, 37, 18, IDC_STOP, kButton, u"停止(&T)"},
        {kCV | SS_ICON, 4, 7, 20, 21, kNone, kStatic, Ord(IDI_CALENDAR)},
        {kCV | SS_ICON, 4, 59, 20, 20, kNone, kStatic, Ord(IDI_SPEAKER)},
    });
}

TEST(Resources, SettingDialogTemplate)
{
    Blob b = Load(MAKEINTRESOURCE(IDD_SETTING), RT_DIALOG);
    ASSERT_NE(b.p, nullptr) << "no dialog 130, error " << GetLastError();
    const DWORD text = kCV | SS_LEFT | WS_GROUP;
    // CBS_DROPDOWN lets the user type a value as well as pick one; the wave and volume boxes use
    // CBS_DROPDOWNLIST, which allows picking only.
    const DWORD edit = kCV | CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP;
    // For a combo box the template height includes the opened list, hence 68 beside labels of 8.
    // IDC_VOLCTRL has no CBS_SORT, so its entries keep the order in which they are added.
    ExpectDialog(ReadDialog(b), 127, 121, u"設定", {
        {text, 8, 12, 40, 8, kNone, kStatic, u"&Waveﾌｧｲﾙ:"},
        {kCV | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, 51, 10, 71, 65, IDC_WAVE, kComboBox, u""},
        {kCV | BS_AUTOCHECKBOX | WS_TABSTOP, 8, 28, 95, 10, IDC_USEBEEP, kButton, u"内蔵Beep音を使う(&B)"},
        {text, 8, 46, 24, 8, kNone, kStatic, u"時間(&T):"},
        {edit, 37, 44, 24, 68, IDC_HOUR, kComboBox, u""},
        {text, 68, 46, 10, 8, kNone, kStatic, u":"},
        {edit, 80, 44, 24, 68, IDC_MINUTE, kComboBox, u""},
        {text, 8, 64, 54, 8, kNone, kStatic, u"繰り返し間隔(&I):"},
        {edit, 66, 62, 24, 64, IDC_INTERVAL, kComboBox, u""},
        {text, 8, 83, 45, 8, kNone, kStatic, u"音量効果(&V):"},
        {kCV | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 57, 81, 65, 49, IDC_VOLCTRL, kComboBox, u""},
        {kCV | BS_DEFPUSHBUTTON | WS_TABSTOP, 5, 101, 54, 15, IDOK, kButton, u"OK"},
        {kCV | BS_PUSHBUTTON | WS_TABSTOP, 68, 101, 54, 15, IDC_VERSION, kButton, u"ﾊﾞｰｼﾞｮﾝ情報(&A)..."},
    });
}

// --- the icons --------------------------------------------------------------------

struct IconImage {
    int width, height, bits;
    // One flag per pixel, row after row, so pixel (x, y) is at y * width + x.
    std::vector<bool> opaque;   // row 0 at the top
};

// Walks the group's directory and loads each listed image through its own RT_ICON resource. A
// missing or odd image fails the test and is left out, so the result can be shorter than the
// directory.
std::vector<IconImage> ReadIconGroup(WORD id)
{
    std::vector<IconImage> images;
    Blob g = Load(MAKEINTRESOURCE(id), RT_GROUP_ICON);
    if (!g.p) {
        ADD_FAILURE() << "no icon group " << id << ", error " << GetLastError();
        return images;
    }
    Reader r(g.p, g.n);
    EXPECT_EQ(r.Word(), 0);
    EXPECT_EQ(r.Word(), 1) << "an icon group";
    WORD count = r.Word();
    for (WORD i = 0; i < count && r.Ok(); ++i) {
        // The directory has a 6-byte header and 14-byte entries. Two bytes into an entry is the
        // colour count, twelve bytes in is the image's resource id; for the second entry that is
        // offsets 22 and 32.
        r.Seek(6 + 14u * i + 2);
        BYTE colours = static_cast<BYTE>(r.Word() & 0xFF);
        EXPECT_EQ(colours, 16) << "icon " << id << " image " << i;
        r.Seek(6 + 14u * i + 12);
        WORD iconId = r.Word();
        Blob ic = Load(MAKEINTRESOURCE(iconId), RT_ICON);
        if (!ic.p) {
            ADD_FAILURE() << "icon image " << iconId << " missing";
            continue;
        }
        Reader h(ic.p, ic.n);
        EXPECT_EQ(h.Dword(), 40u) << "BITMAPINFOHEADER";
        // The header's height covers the colour rows and the mask rows together, so a 32-pixel
        // icon stores 64. The braces guarantee left-to-right evaluation, so width is read before
        // height.
        IconImage im{static_cast<int>(h.Dword()), static_cast<int>(h.Dword()) / 2, 0, {}};
        h.Word();
        im.bits = h.Word();
        // Rows are padded to four bytes. At 32 pixels a colour row takes 16 bytes and a mask row
        // 4; at 16 pixels they take 8 and 4.
        size_t xorStride = ((im.width * im.bits + 31) / 32) * 4, andStride = ((im.width + 31) / 32) * 4;
        // The mask follows the 40-byte header, sixteen 4-byte palette entries and the colour rows.
        // For 32 x 32 that is 40 + 64 + 512 = 616, and the mask ends at 744.
        size_t maskAt = 40 + 16 * 4 + xorStride * im.height;
        // The offset above holds only for a 16-entry palette, so other depths are rejected. The
        // size check is needed because the mask is read directly, without Reader.
        if (im.bits != 4 || maskAt + andStride * im.height > ic.n) {
            ADD_FAILURE() << "icon image " << iconId << ": " << im.bits << " bits, " << ic.n << " bytes";
            continue;
        }
        for (int y = 0; y < im.height; ++y) {
            // Rows are stored bottom up, so y = 0 takes the last one.
            const BYTE *row = ic.p + maskAt + andStride * (im.height - 1 - y);
            // A set mask bit means transparent, and the leftmost pixel is the highest bit: x = 9
            // is bit 0x40 of byte 1.
            for (int x = 0; x < im.width; ++x)
                im.opaque.push_back(!(row[x / 8] & (0x80 >> (x % 8))));
        }
        images.push_back(im);
    }
    return images;
}

TEST(Resources, IconsAreSixteenColourPictures)
{
    std::vector<IconImage> app = ReadIconGroup(IDI_APP);
    ASSERT_EQ(app.size(), 2u);
    EXPECT_EQ(app[0].width, 32);
    EXPECT_EQ(app[0].height, 32);
    EXPECT_EQ(app[1].width, 16);
    EXPECT_EQ(app[1].height, 16);

    // The small pictures sit in the upper-left 16 x 16; the rest is transparent.
    for (WORD id : {WORD(IDI_SPEAKER), WORD(IDI_CALENDAR)}) {
        std::vector<IconImage> ims = ReadIconGroup(id);
        ASSERT_EQ(ims.size(), 1u) << id;
        const IconImage &im = ims[0];
        // The pixel index below assumes rows of 32, so a different size must end the test here.
        ASSERT_EQ(im.width, 32);
        ASSERT_EQ(im.height, 32);
        int inside = 0, outside = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                (x < 16 && y < 16 ? inside : outside) += im.opaque[y * 32 + x];
        EXPECT_EQ(outside, 0) << "icon " << id;
        EXPECT_GT(inside, 60) << "icon " << id;
    }

    // The shell takes the first icon group of the program as its icon.
    std::ifstream f(LB_BINARY_DIR "/ui/res/lunabell.res", std::ios::binary);
    ASSERT_TRUE(f) << "compiled resource image not found in the build folder";
    std::vector<BYTE> res((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Reader r(res.data(), res.size());
    // Stays -1 if no icon group turns up; -2 marks a group whose name does not have the form of an
    // ordinal.
    int firstGroup = -1;
    // Goes through the compiled entries in file order, which a lookup by name would not reveal. At
    // least the two size fields must be left for another round.
    while (r.Off() + 8 <= res.size() && r.Ok()) {
        size_t at = r.Off();
        DWORD cbData = r.Dword(), cbHeader = r.Dword();
        std::u16string type = r.SzOrOrd(), name = r.SzOrOrd();
        if (type == Ord(14)) {
            firstGroup = name.size() == 2 ? name[1] : -2;
            break;
        }
        // The header size counts from the start of the entry and includes the two size fields. An
        // entry with a 32-byte header and no data therefore leads to the next one 32 bytes on.
        r.Seek((at + cbHeader + cbData + 3) & ~size_t(3));
    }
    EXPECT_EQ(firstGroup, IDI_APP);
}

// --- lookups that fail ------------------------------------------------------------

TEST(Resources, LookupFailures)
{
    HMODULE hMod = GetModuleHandleW(nullptr);
    // An arbitrary address that stands for some other module; the test itself reads nothing
    // through it.
    static HINSTANCE__ *const kForeign = reinterpret_cast<HINSTANCE__ *>(0x1000);
    // A leading # makes text an ordinal: "#132" finds the beep, while "132" is looked up as a name
    // and fails. The error tells which step failed, so a wrong type is reported as such even when
    // the id exists under another type.
    const struct {
        const char *what;
        HMODULE hMod;
        LPCWSTR name, type;
        DWORD error;   // 0: found
    } cases[] = {
        {"dialog by ordinals", hMod, MAKEINTRESOURCE(IDD_MAIN), RT_DIALOG, 0},
        {"NULL module is the program", nullptr, MAKEINTRESOURCE(IDD_SETTING), RT_DIALOG, 0},
        {"ordinal written as #text", hMod, TEXT("#132"), TEXT("wAvE"), 0},
        {"another module", kForeign, MAKEINTRESOURCE(IDW_BEEP), TEXT("WAVE"), ERROR_RESOURCE_DATA_NOT_FOUND},
        {"unknown named type", hMod, MAKEINTRESOURCE(IDW_BEEP), TEXT("WAV"), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"unknown numeric type", hMod, MAKEINTRESOURCE(IDW_BEEP), RT_RCDATA, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"unknown id", hMod, MAKEINTRESOURCE(999), TEXT("WAVE"), ERROR_RESOURCE_NAME_NOT_FOUND},
        {"text is not the ordinal", hMod, TEXT("132"), TEXT("WAVE"), ERROR_RESOURCE_NAME_NOT_FOUND},
        {"# without digits", hMod, TEXT("#"), TEXT("WAVE"), ERROR_RESOURCE_NAME_NOT_FOUND},
        {"WAVE as an ordinal type", hMod, MAKEINTRESOURCE(IDW_BEEP), MAKEINTRESOURCE(132), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"null name", hMod, nullptr, RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const auto &c : cases) {
        // Plants a value that no case expects, so an error left over from an earlier lookup cannot
        // pass for the right one.
        SetLastError(12345);
        HRSRC h = FindResourceW(c.hMod, c.name, c.type);
        if (c.error == 0) {
            EXPECT_NE(h, nullptr) << c.what << ": error " << GetLastError();
            EXPECT_GT(SizeofResource(c.hMod, h), 0u) << c.what;
        } else {
            EXPECT_EQ(h, nullptr) << c.what;
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
    }

    // FindResourceExW takes the type before the name, the reverse of FindResourceW. The language
    // must match exactly: Japanese is found, while the English id 0x0409 on the next line is not
    // replaced by it.
    EXPECT_NE(FindResourceExW(hMod, RT_DIALOG, MAKEINTRESOURCE(IDD_MAIN), MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)), nullptr);
    EXPECT_EQ(FindResourceExW(hMod, RT_DIALOG, MAKEINTRESOURCE(IDD_MAIN), MAKELANGID(0x09, 0x01)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));

    // A handle that is not ours is refused, not followed.
    HRSRC bogus = reinterpret_cast<HRSRC>(&hMod);
    EXPECT_EQ(SizeofResource(hMod, bogus), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(LoadResource(hMod, nullptr), nullptr);
}

// --- malformed images -------------------------------------------------------------

// Builds .res images entry by entry.
class ResImage {
public:
    // A .res image opens with an empty entry. It takes 32 bytes here, which is why the tests below
    // find the first real entry at offset 32.
    ResImage() { Entry(Ord(0), Ord(0), {}); }
    // Appends one entry and returns the object so that calls can be chained. Types and names use
    // the same "#" form as Ord.
    ResImage &Entry(const std::u16string &type, const std::u16string &name, std::vector<BYTE> data)
    {
        std::vector<BYTE> h;
        auto put16 = [&](WORD w) { h.push_back(w & 0xFF); h.push_back(w >> 8); };
        auto put32 = [&](DWORD d) { put16(d & 0xFFFF); put16(d >> 16); };
        auto idOrName = [&](const std::u16string &s) {
            // Any two-unit string that starts with # is written as an ordinal, so such a string
            // cannot be used as a text name.
            if (s.size() == 2 && s[0] == u'#') {
                put16(0xFFFF);
                put16(s[1]);
            } else {
                for (char16_t c : s)
                    put16(c);
                put16(0);
            }
        };
        // Placeholders for the two sizes, filled in once the header is complete.
        put32(0);
        put32(0);
        idOrName(type);
        idOrName(name);
        // Text fields can end off a four-byte boundary, and the fixed fields after them must start
        // on one. With "wave" and an ordinal the header reaches 22 bytes and is padded to 24.
        while (h.size() % 4)
            h.push_back(0);
        put32(0);
        put16(0x30);
        put16(0x411);
        put32(0);
        put32(0);
        // The data size leaves out the padding added below: three bytes of data are recorded as 3
        // but take up 4. The header size includes both size fields.
        DWORD cbData = static_cast<DWORD>(data.size()), cbHeader = static_cast<DWORD>(h.size());
        std::memcpy(h.data(), &cbData, 4);
        std::memcpy(h.data() + 4, &cbHeader, 4);
        m_bytes.insert(m_bytes.end(), h.begin(), h.end());
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        while (m_bytes.size() % 4)
            m_bytes.push_back(0);
        return *this;
    }
    std::vector<BYTE> &Bytes() { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};

TEST(Resources, MalformedImagesAreReadDefensively)
{
    HMODULE hMod = GetModuleHandleW(nullptr);
    // Must be looked up before anything is registered, because a newly registered image takes the
    // place of the program's own in later lookups.
    HRSRC hBeep = FindResourceW(hMod, MAKEINTRESOURCE(IDW_BEEP), TEXT("WAVE"));
    ASSERT_NE(hBeep, nullptr);

    // A good image with a lower-case type name and a named resource.
    ResImage good;
    good.Entry(u"wave", Ord(7), {1, 2, 3}).Entry(Ord(10), u"Tune", {9, 9});
    ResRegisterModuleData(good.Bytes().data(), good.Bytes().size());
    HRSRC h = FindResourceW(hMod, MAKEINTRESOURCE(7), TEXT("WAVE"));
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(SizeofResource(hMod, h), 3u);
    EXPECT_EQ(static_cast<const BYTE *>(LockResource(LoadResource(hMod, h)))[2], 3);
    EXPECT_NE(FindResourceW(hMod, TEXT("tune"), RT_RCDATA), nullptr);
    // A handle from the image registered before stays usable.
    EXPECT_EQ(SizeofResource(hMod, hBeep), 3218u);

    // Each case is a damaged copy of an image, with the number of its entries that should still be
    // found.
    struct Case {
        const char *what;
        std::vector<BYTE> bytes;
        int wantFound;   // how many of the two entries #7 (WAVE) and "Tune" (RCDATA) survive
    };
    std::vector<Case> cases;
    cases.push_back({"empty image", {}, 0});
    cases.push_back({"a few stray bytes", {0, 0, 0}, 0});
    {
        std::vector<BYTE> b = good.Bytes();
        // The good image is 120 bytes long: 32 for the empty entry and 44 for each of the others.
        // Cut to 112, it still holds the first entry, which ends at 76, but not the second, whose
        // data starts at 116.
        b.resize(b.size() - 8);   // the last entry's data cut off
        cases.push_back({"last entry truncated", b, 1});
    }
    {
        std::vector<BYTE> b = good.Bytes();
        // Added to the 40-byte header in 32 bits, this would wrap round to 24 and look harmless.
        // With no believable size, the entry after it cannot be located either, so none is
        // expected.
        DWORD huge = 0xFFFFFFF0u;
        std::memcpy(b.data() + 32, &huge, 4);   // first real entry claims 4 GB of data
        cases.push_back({"data size beyond the image", b, 0});
    }
    {
        std::vector<BYTE> b = good.Bytes();
        // The real header is 40 bytes. As with the huge size, reading has to end at this entry, so
        // "Tune" is not expected although its own bytes are intact.
        DWORD small = 12;
        std::memcpy(b.data() + 32 + 4, &small, 4);   // header too short to hold its fields
        cases.push_back({"header size too small", b, 0});
    }
    {
        ResImage u;
        u.Entry(u"WAVE", Ord(7), {1});
        // The offset 32 + 8 + 8 below skips the empty entry, the two size fields and the four
        // letters of "WAVE".
        std::vector<BYTE> b = u.Bytes();
        // Overwrite the terminator of "WAVE" and everything after it in the header
        // with letters: the type name never ends inside the header.
        for (size_t i = 32 + 8 + 8; i < b.size(); i += 2) {
            b[i] = 'A';
            b[i + 1] = 0;
        }
        cases.push_back({"unterminated type name", b, 0});
    }
    for (Case &c : cases) {
        // The vectors in cases stay alive through the whole loop, so the bytes remain valid while
        // registered. For the empty image the pointer may be null, with size 0.
        ResRegisterModuleData(c.bytes.data(), c.bytes.size());
        int found = (FindResourceW(hMod, MAKEINTRESOURCE(7), TEXT("WAVE")) != nullptr) +
                    (FindResourceW(hMod, TEXT("Tune"), RT_RCDATA) != nullptr);
        EXPECT_EQ(found, c.wantFound) << c.what;
        // An image with nothing usable must still replace the earlier one; the beep must not turn
        // up from the program's own image.
        if (found == 0) {
            EXPECT_EQ(FindResourceW(hMod, MAKEINTRESOURCE(IDW_BEEP), TEXT("WAVE")), nullptr) << c.what;
        }
    }
}

} // namespace

#include "host/repository/repository_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "host/paths/object_path.h"
#include "host/repository/class_object.h"

namespace zr::host {
namespace {

constexpr char kMarker[8] = {'Z', 'R', 'R', 'E', 'P', 'O', '0', '3'};
// A text's count with this bit set: its characters follow as wchar_t; else one byte each (all
// below 0x100, as nearly every name and value is).
constexpr std::uint32_t kWideText = 0x80000000u;

// Read at every start over the whole file, eight bytes a step in four lanes that do not wait on
// each other. It tells a torn or damaged file apart, which is all it is for.
std::uint64_t Checksum(std::string_view bytes) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    const auto mix = [](std::uint64_t h, std::uint64_t word) {
        h = (h ^ word) * kMultiplier;
        return h ^ (h >> 29);
    };
    std::uint64_t lanes[4] = {1469598103934665603ull ^ bytes.size(), 1, 2, 3};
    std::size_t at = 0;
    for (; at + 32 <= bytes.size(); at += 32) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + at + 8 * lane, sizeof word);
            lanes[lane] = mix(lanes[lane], word);
        }
    }
    std::uint64_t h = mix(mix(mix(lanes[0], lanes[1]), lanes[2]), lanes[3]);
    for (; at < bytes.size(); ++at) h = mix(h, static_cast<unsigned char>(bytes[at]));
    return h;
}

class Writer {
  public:
    void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void U32(std::uint32_t v) { Raw(&v, sizeof v); }
    void U64(std::uint64_t v) { Raw(&v, sizeof v); }
    void Text(const std::string& s) {
        U32(static_cast<std::uint32_t>(s.size()));
        out_.append(s);
    }
    void Wide(std::wstring_view s) {
        const bool narrow =
            std::all_of(s.begin(), s.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) < 0x100; });
        U32(static_cast<std::uint32_t>(s.size()) | (narrow ? 0 : kWideText));
        if (!narrow) {
            Raw(s.data(), s.size() * sizeof(wchar_t));
            return;
        }
        for (wchar_t c : s) out_.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    }
    void Scalar(const CimScalar& v) {
        U8(static_cast<std::uint8_t>(v.index()));
        std::visit(
            [this](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::wstring>) {
                    Wide(x);
                } else {
                    Raw(&x, sizeof x);
                }
            },
            v);
    }
    void Value(const CimValue& v) {
        U32(static_cast<std::uint32_t>(v.type));
        U8(v.null ? 1 : 0);
        Scalar(v.scalar);
        U32(static_cast<std::uint32_t>(v.array.size()));
        for (const CimScalar& s : v.array) Scalar(s);
    }
    void Qualifiers(const QualifierList& list) {
        U32(static_cast<std::uint32_t>(list.size()));
        for (const Qualifier& q : list) {
            Wide(q.name);
            Value(q.value);
            U32(static_cast<std::uint32_t>(q.flavor));
        }
    }
    // What follows the class's name and superclass.
    void ClassBody(const ClassDef& c) {
        Wide(c.ns);
        Wide(c.provider_name);
        Qualifiers(c.qualifiers);
        U32(static_cast<std::uint32_t>(c.properties.size()));
        for (const PropertyDef& p : c.properties) {
            Wide(p.name);
            U32(static_cast<std::uint32_t>(p.type));
            Wide(p.ref_class);
            U8(p.key ? 1 : 0);
            Qualifiers(p.qualifiers);
            Value(p.default_value);
            Wide(p.origin_class);
        }
    }
    // A body goes behind its length: BeginBody, the body, EndBody with what BeginBody gave.
    std::size_t BeginBody() {
        U32(0);
        return out_.size();
    }
    void EndBody(std::size_t start) {
        const auto length = static_cast<std::uint32_t>(out_.size() - start);
        std::memcpy(out_.data() + start - sizeof length, &length, sizeof length);
    }
    std::string& Bytes() { return out_; }

  private:
    void Raw(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
    std::string out_;
};

// Every read is checked against the end: a short or damaged file fails, never reads past it. A
// read into null goes past what it would read, checking it all the same (a load checks the form of
// every body that way and decodes it later).
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    // Whether all was read, and well.
    bool Done() const { return ok_ && at_ == bytes_.size(); }
    std::uint8_t U8() {
        std::uint8_t v = 0;
        Raw(&v, 1);
        return v;
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        Raw(&v, sizeof v);
        return v;
    }
    std::uint64_t U64() {
        std::uint64_t v = 0;
        Raw(&v, sizeof v);
        return v;
    }
    std::string Text() {
        const std::uint32_t n = Count(1);
        std::string s(ok_ ? n : 0, '\0');
        Raw(s.data(), s.size());
        return s;
    }
    void Wide(std::wstring* s) {
        const std::uint32_t header = U32();
        const std::size_t unit = (header & kWideText) != 0 ? sizeof(wchar_t) : 1;
        const std::size_t n = header & ~kWideText;
        if (!ok_ || n * unit > bytes_.size() - at_) {
            ok_ = false;
            return;
        }
        const char* from = bytes_.data() + at_;
        at_ += n * unit;
        if (s == nullptr) return;
        // Made at its length at once: growing an empty string there costs more than the copy.
        *s = std::wstring(n, L'\0');
        if (unit != 1) {
            std::memcpy(s->data(), from, n * unit);
            return;
        }
        for (std::size_t i = 0; i < n; ++i)
            (*s)[i] = static_cast<wchar_t>(static_cast<unsigned char>(from[i]));
    }
    void Scalar(CimScalar* out) {
        switch (U8()) {
            case 0: {
                // Written as one byte, 0 or 1; anything else is damage (and no valid bool).
                const std::uint8_t b = U8();
                if (b > 1) ok_ = false;
                if (out != nullptr) *out = b == 1;
                return;
            }
            case 1:
                Number<std::int64_t>(out);
                return;
            case 2:
                Number<std::uint64_t>(out);
                return;
            case 3:
                Number<double>(out);
                return;
            case 4:
                if (out == nullptr) {
                    Wide(nullptr);
                    return;
                }
                Wide(&out->emplace<std::wstring>());
                return;
            default:
                ok_ = false;
                return;
        }
    }
    // Values, qualifiers and properties are read where they are kept, not built aside and moved.
    void Value(CimValue* v) {
        const auto type = static_cast<CIMTYPE>(U32());
        const bool null = U8() != 0;
        if (v != nullptr) {
            v->type = type;
            v->null = null;
        }
        Scalar(v != nullptr ? &v->scalar : nullptr);
        const std::uint32_t n = Count(2);
        if (v != nullptr) v->array.reserve(n);
        for (std::uint32_t i = 0; ok_ && i < n; ++i) {
            if (v == nullptr) {
                Scalar(nullptr);
                continue;
            }
            CimScalar item;
            Scalar(&item);
            v->array.push_back(std::move(item));
        }
    }
    void Qualifiers(QualifierList* list) {
        const std::uint32_t n = Count(12);
        if (list != nullptr) list->reserve(n);
        for (std::uint32_t i = 0; ok_ && i < n; ++i) {
            Qualifier* q = list != nullptr ? &list->emplace_back() : nullptr;
            Wide(q != nullptr ? &q->name : nullptr);
            Value(q != nullptr ? &q->value : nullptr);
            const auto flavor = static_cast<LONG>(U32());
            if (q != nullptr) q->flavor = flavor;
        }
    }
    // A class's body (Writer::ClassBody) into c; the number of its properties.
    std::uint32_t ClassBody(ClassDef* c) {
        Wide(c != nullptr ? &c->ns : nullptr);
        Wide(c != nullptr ? &c->provider_name : nullptr);
        Qualifiers(c != nullptr ? &c->qualifiers : nullptr);
        const std::uint32_t n = Count(20);
        if (c != nullptr) c->properties.reserve(n);
        for (std::uint32_t i = 0; ok_ && i < n; ++i) {
            PropertyDef* p = c != nullptr ? &c->properties.emplace_back() : nullptr;
            Wide(p != nullptr ? &p->name : nullptr);
            const auto type = static_cast<CIMTYPE>(U32());
            Wide(p != nullptr ? &p->ref_class : nullptr);
            const bool key = U8() != 0;
            if (p != nullptr) {
                p->type = type;
                p->key = key;
            }
            Qualifiers(p != nullptr ? &p->qualifiers : nullptr);
            Value(p != nullptr ? &p->default_value : nullptr);
            Wide(p != nullptr ? &p->origin_class : nullptr);
        }
        return n;
    }
    // An instance's body: its values, one per property of its class.
    std::uint32_t InstanceBody(ValueList* values) {
        const std::uint32_t n = Count(11);
        if (values != nullptr) values->reserve(n);
        for (std::uint32_t i = 0; ok_ && i < n; ++i)
            Value(values != nullptr ? &values->emplace_back() : nullptr);
        return n;
    }
    // A body behind its length, viewed where it lies.
    std::string_view Body() {
        const std::uint32_t n = Count(1);
        if (!ok_) return {};
        const std::string_view body = bytes_.substr(at_, n);
        at_ += n;
        return body;
    }
    // A count of items of at least min_size bytes each: more than the rest could hold is damage.
    std::uint32_t Count(std::size_t min_size) {
        const std::uint32_t n = U32();
        if (ok_ && static_cast<std::uint64_t>(n) * min_size > bytes_.size() - at_) ok_ = false;
        return ok_ ? n : 0;
    }

  private:
    template <typename T>
    void Number(CimScalar* out) {
        T v{};
        Raw(&v, sizeof v);
        if (out != nullptr) *out = v;
    }
    void Raw(void* p, std::size_t n) {
        if (!ok_ || n > bytes_.size() - at_) {
            ok_ = false;
            return;
        }
        if (n != 0) std::memcpy(p, bytes_.data() + at_, n);
        at_ += n;
    }
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

void WriteStamps(Writer& w, const std::vector<KeptFileStamp>& stamps) {
    w.U32(static_cast<std::uint32_t>(stamps.size()));
    for (const KeptFileStamp& s : stamps) {
        w.U32(s.number);
        w.Text(s.name);
        w.U64(s.size);
        w.U64(static_cast<std::uint64_t>(s.mtime_ns));
        w.U64(s.inode);
    }
}

std::vector<KeptFileStamp> ReadStamps(Reader& r) {
    std::vector<KeptFileStamp> stamps;
    const std::uint32_t n = r.Count(32);
    for (std::uint32_t i = 0; r.ok() && i < n; ++i) {
        KeptFileStamp s;
        s.number = r.U32();
        s.name = r.Text();
        s.size = r.U64();
        s.mtime_ns = static_cast<std::int64_t>(r.U64());
        s.inode = r.U64();
        stamps.push_back(std::move(s));
    }
    return stamps;
}

// Files one namespace's classes and instances, each body's form checked; false for anything amiss.
bool ReadNamespace(Reader& r, const std::shared_ptr<const std::string>& file, NamespaceData* ns) {
    auto compiled = std::make_shared<CompiledNamespace>();
    compiled->file = file;
    const std::uint32_t class_count = r.Count(12);
    compiled->classes.reserve(class_count);
    ns->class_index.reserve(class_count);
    std::vector<std::uint32_t> property_counts;
    property_counts.reserve(class_count);
    for (std::uint32_t c = 0; r.ok() && c < class_count; ++c) {
        CompiledNamespace::Class& entry = compiled->classes.emplace_back();
        r.Wide(&entry.name);
        r.Wide(&entry.superclass);
        entry.body = r.Body();
        if (!r.ok()) return false;
        if (!entry.superclass.empty()) {
            const std::ptrdiff_t parent = ns->FindClassIndex(entry.superclass);
            if (parent < 0) return false;  // the superclass always comes first
            entry.parent = static_cast<std::size_t>(parent);
        }
        if (!ns->IndexNewClass(entry.name, c)) return false;
        Reader body(entry.body);
        property_counts.push_back(body.ClassBody(nullptr));
        if (!body.Done()) return false;
    }
    const std::uint32_t instance_count = r.Count(8);
    compiled->instances.reserve(instance_count);
    std::wstring class_name;
    for (std::uint32_t k = 0; r.ok() && k < instance_count; ++k) {
        r.Wide(&class_name);
        const std::string_view body_bytes = r.Body();
        const std::ptrdiff_t position = ns->FindClassIndex(class_name);
        if (!r.ok() || position < 0) return false;
        Reader body(body_bytes);
        if (body.InstanceBody(nullptr) != property_counts[static_cast<std::size_t>(position)] || !body.Done())
            return false;
        compiled->instances.push_back({static_cast<std::size_t>(position), body_bytes, {}});
    }
    ns->compiled = std::move(compiled);
    return r.ok();
}

}  // namespace

CompiledNamespace::~CompiledNamespace() {
    while (!classes.empty()) classes.pop_back();
}

std::shared_ptr<const ClassDef> CompiledNamespace::ClassLocked(std::size_t i) {
    if (classes[i].def) return classes[i].def;
    // The ancestors not decoded yet come first, the topmost first, without recursion: a chain of
    // derived classes may be long.
    std::vector<std::size_t> pending;
    for (std::size_t at = i; at != kNoParent && !classes[at].def; at = classes[at].parent)
        pending.push_back(at);
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        Class& entry = classes[*it];
        auto def = std::make_shared<ClassDef>();
        def->name = entry.name;
        def->superclass = entry.superclass;
        if (entry.parent != kNoParent) def->parent = classes[entry.parent].def;
        // Its form was checked at the load, and the bytes are this process's own.
        Reader(entry.body).ClassBody(def.get());
        entry.def = std::move(def);
    }
    return classes[i].def;
}

zr::com::ComPtr<IWbemClassObject> CompiledNamespace::InstanceLocked(std::size_t k) {
    Instance& entry = instances[k];
    if (entry.object) return entry.object;
    std::shared_ptr<const ClassDef> def = ClassLocked(entry.class_position);
    auto values = std::make_shared<ValueList>();
    Reader(entry.body).InstanceBody(values.get());
    if (server.empty()) server = LocalServerName();
    entry.object = CWbemObject::NewInstanceWithValues(std::move(def), server, std::move(values));
    return entry.object;
}

void WriteRepositoryCache(const std::string& path, const std::vector<KeptFileStamp>& stamps,
                          const RepositoryData& data) {
    Writer w;
    WriteStamps(w, stamps);
    w.U32(static_cast<std::uint32_t>(data.namespaces.size()));
    for (const NamespaceData& ns : data.namespaces) {
        w.Wide(ns.name);
        w.U32(static_cast<std::uint32_t>(ns.ClassCount()));
        for (std::size_t i = 0; i < ns.ClassCount(); ++i) {
            const std::shared_ptr<const ClassDef> c = ns.ClassAt(i);
            w.Wide(c->name);
            w.Wide(c->superclass);
            const std::size_t body = w.BeginBody();
            w.ClassBody(*c);
            w.EndBody(body);
        }
        w.U32(static_cast<std::uint32_t>(ns.InstanceCount()));
        for (std::size_t k = 0; k < ns.InstanceCount(); ++k) {
            const zr::com::ComPtr<IWbemClassObject> instance = ns.InstanceAt(k);
            CWbemObject* o = CWbemObject::FromInterface(instance.Get());
            if (o == nullptr || !o->IsInstance()) return;  // not one of ours: compile every time
            const auto values = o->SnapshotValues();
            w.Wide(o->Class().name);
            const std::size_t body = w.BeginBody();
            w.U32(static_cast<std::uint32_t>(values->size()));
            for (const CimValue& v : *values) w.Value(v);
            w.EndBody(body);
        }
    }
    const std::string file = SealRepositoryCache(w.Bytes());
    // Another process may write the same cache at the same time: each writes a file of its own
    // and renames it into place, so a reader sees one whole file or the other.
    // A torn file (a crash, a full disk) fails the length or checksum test and reads as absent.
    const std::string temp = path + ".tmp." + std::to_string(std::random_device{}());
    namespace fs = std::filesystem;
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temp, ec);
            return;
        }
    }
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    fs::rename(temp, path, ec);
    if (ec) fs::remove(temp, ec);
}

std::string SealRepositoryCache(std::string_view payload) {
    std::string file(kMarker, sizeof kMarker);
    const std::uint64_t length = payload.size();
    const std::uint64_t sum = Checksum(payload);
    file.append(reinterpret_cast<const char*>(&length), sizeof length);
    file.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    file += payload;
    return file;
}

bool ReadRepositoryCache(const std::string& path, const std::vector<KeptFileStamp>& stamps,
                         RepositoryData* data) {
    // Read whole into this process's memory, which the classes decoded later view: a mapping of the
    // file could change under them, or fault, were the file cut or edited in place meanwhile.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return false;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    // Unbuffered, the bytes are read straight into the string, in one read.
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const bool whole = std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    std::fclose(in);
    // A file replaced or changed in size meanwhile fails the length or checksum test.
    return whole && DecodeRepositoryCache(std::move(bytes), stamps, data);
}

bool DecodeRepositoryCache(std::string file, const std::vector<KeptFileStamp>& stamps, RepositoryData* data) {
    constexpr std::size_t kHeader = sizeof kMarker + 16;
    if (file.size() < kHeader || std::memcmp(file.data(), kMarker, sizeof kMarker) != 0) return false;
    std::uint64_t length = 0;
    std::uint64_t sum = 0;
    std::memcpy(&length, file.data() + sizeof kMarker, sizeof length);
    std::memcpy(&sum, file.data() + sizeof kMarker + 8, sizeof sum);
    const auto kept = std::make_shared<const std::string>(std::move(file));
    const std::string_view payload = std::string_view(*kept).substr(kHeader);
    if (length != payload.size() || Checksum(payload) != sum) return false;
    Reader r(payload);
    if (ReadStamps(r) != stamps || !r.ok()) return false;
    RepositoryData loaded;
    const std::uint32_t namespace_count = r.Count(12);
    loaded.namespaces.reserve(namespace_count);
    for (std::uint32_t i = 0; r.ok() && i < namespace_count; ++i) {
        NamespaceData& ns = loaded.namespaces.emplace_back();
        r.Wide(&ns.name);
        if (!ReadNamespace(r, kept, &ns)) return false;
    }
    if (!r.Done()) return false;
    *data = std::move(loaded);
    return true;
}

}  // namespace zr::host

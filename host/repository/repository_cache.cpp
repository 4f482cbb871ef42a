#include "host/repository/repository_cache.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "host/repository/class_object.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zr::host {
namespace {

constexpr char kMarker[8] = {'Z', 'R', 'R', 'E', 'P', 'O', '0', '2'};

// Read at every start over the whole file: eight bytes a step (a byte at a time cost more than the
// rest of the load). It tells a torn or damaged file apart, which is all it is for.
std::uint64_t Checksum(std::string_view bytes) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = 1469598103934665603ull ^ bytes.size();
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    }
    for (; at < bytes.size(); ++at) {
        h = (h ^ static_cast<unsigned char>(bytes[at])) * kMultiplier;
        h ^= h >> 29;
    }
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
    void Wide(const std::wstring& s) {
        U32(static_cast<std::uint32_t>(s.size()));
        Raw(s.data(), s.size() * sizeof(wchar_t));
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
    void Class(const ClassDef& c) {
        Wide(c.name);
        Wide(c.superclass);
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
    std::string& Bytes() { return out_; }

  private:
    void Raw(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
    std::string out_;
};

// Every read is checked against the end: a short or damaged file fails, never reads past it.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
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
    std::wstring Wide() {
        std::wstring s;
        Wide(&s);
        return s;
    }
    // Into a string that may already hold storage (a name only looked at is read into one kept
    // for all of them).
    void Wide(std::wstring* s) {
        const std::uint32_t n = Count(sizeof(wchar_t));
        // Made at its length at once: growing an empty string there costs more than the copy.
        if (s->capacity() < n) {
            *s = std::wstring(n, L'\0');
        } else {
            s->resize(n);
        }
        Raw(s->data(), s->size() * sizeof(wchar_t));
    }
    CimScalar Scalar() {
        switch (U8()) {
            case 0: {
                // Written as one byte, 0 or 1; anything else is damage (and no valid bool).
                const std::uint8_t b = U8();
                if (b > 1) ok_ = false;
                return b == 1;
            }
            case 1: {
                std::int64_t v = 0;
                Raw(&v, sizeof v);
                return v;
            }
            case 2: {
                std::uint64_t v = 0;
                Raw(&v, sizeof v);
                return v;
            }
            case 3: {
                double v = 0;
                Raw(&v, sizeof v);
                return v;
            }
            case 4:
                return Wide();
            default:
                ok_ = false;
                return false;
        }
    }
    // Values, qualifiers and properties are read where they are kept, not built aside and moved.
    void Value(CimValue* v) {
        v->type = static_cast<CIMTYPE>(U32());
        v->null = U8() != 0;
        v->scalar = Scalar();
        const std::uint32_t n = Count(2);
        v->array.reserve(n);
        for (std::uint32_t i = 0; ok_ && i < n; ++i) v->array.push_back(Scalar());
    }
    void Qualifiers(QualifierList* list) {
        const std::uint32_t n = Count(12);
        list->reserve(n);
        for (std::uint32_t i = 0; ok_ && i < n; ++i) {
            Qualifier& q = list->emplace_back();
            Wide(&q.name);
            Value(&q.value);
            q.flavor = static_cast<LONG>(U32());
        }
    }
    // A class of ns, derived from its superclass there (which always comes first); null when that
    // is missing.
    std::shared_ptr<ClassDef> Class(const NamespaceData& ns) {
        auto c = std::make_shared<ClassDef>();
        Wide(&c->name);
        Wide(&c->superclass);
        Wide(&c->ns);
        Wide(&c->provider_name);
        Qualifiers(&c->qualifiers);
        const std::uint32_t n = Count(20);
        c->properties.reserve(n);
        for (std::uint32_t i = 0; ok_ && i < n; ++i) {
            PropertyDef& p = c->properties.emplace_back();
            Wide(&p.name);
            p.type = static_cast<CIMTYPE>(U32());
            Wide(&p.ref_class);
            p.key = U8() != 0;
            Qualifiers(&p.qualifiers);
            Value(&p.default_value);
            Wide(&p.origin_class);
        }
        if (!c->superclass.empty()) {
            c->parent = ns.FindClass(c->superclass);
            if (!c->parent) return nullptr;
        }
        return c;
    }
    // A count of items of at least min_size bytes each: more than the rest could hold is damage.
    std::uint32_t Count(std::size_t min_size) {
        const std::uint32_t n = U32();
        if (ok_ && static_cast<std::uint64_t>(n) * min_size > bytes_.size() - at_) ok_ = false;
        return ok_ ? n : 0;
    }

  private:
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

}  // namespace

void WriteRepositoryCache(const std::string& path, const std::vector<KeptFileStamp>& stamps,
                          const RepositoryData& data) {
    Writer w;
    WriteStamps(w, stamps);
    w.U32(static_cast<std::uint32_t>(data.namespaces.size()));
    for (const NamespaceData& ns : data.namespaces) {
        w.Wide(ns.name);
        w.U32(static_cast<std::uint32_t>(ns.classes.size()));
        for (const auto& c : ns.classes) w.Class(*c);
        w.U32(static_cast<std::uint32_t>(ns.instances.size()));
        for (const auto& instance : ns.instances) {
            CWbemObject* o = CWbemObject::FromInterface(instance.Get());
            if (o == nullptr || !o->IsInstance()) return;  // not one of ours: compile every time
            const auto values = o->SnapshotValues();
            w.Wide(o->Class().name);
            w.U32(static_cast<std::uint32_t>(values->size()));
            for (const CimValue& v : *values) w.Value(v);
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
#ifndef _WIN32
    // Decoded where the file lies in the page cache: a copy would take as many fresh pages as the
    // file has, each a fault, at every start. Writers only ever rename a whole new file into
    // place, so the file mapped here is never changed under it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat facts {};
    const bool sized = ::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size > 0;
    const std::size_t size = sized ? static_cast<std::size_t>(facts.st_size) : 0;
    void* mapped = sized ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (mapped == MAP_FAILED) return false;
    const bool read =
        DecodeRepositoryCache(std::string_view(static_cast<const char*>(mapped), size), stamps, data);
    ::munmap(mapped, size);
    return read;
#else
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    std::string bytes;
    bool whole = std::fseek(in, 0, SEEK_END) == 0;
    const long size = whole ? std::ftell(in) : -1;
    whole = size >= 0 && std::fseek(in, 0, SEEK_SET) == 0;
    if (whole) {
        bytes.resize(static_cast<std::size_t>(size));
        whole = std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    }
    std::fclose(in);
    // A file that changed size meanwhile fails the length test.
    return whole && DecodeRepositoryCache(bytes, stamps, data);
#endif
}

bool DecodeRepositoryCache(std::string_view file, const std::vector<KeptFileStamp>& stamps,
                           RepositoryData* data) {
    constexpr std::size_t kHeader = sizeof kMarker + 16;
    if (file.size() < kHeader || std::memcmp(file.data(), kMarker, sizeof kMarker) != 0) return false;
    std::uint64_t length = 0;
    std::uint64_t sum = 0;
    std::memcpy(&length, file.data() + sizeof kMarker, sizeof length);
    std::memcpy(&sum, file.data() + sizeof kMarker + 8, sizeof sum);
    const std::string_view payload(file.data() + kHeader, file.size() - kHeader);
    if (length != payload.size() || Checksum(payload) != sum) return false;
    Reader r(payload);
    if (ReadStamps(r) != stamps || !r.ok()) return false;
    RepositoryData loaded;
    const std::uint32_t namespace_count = r.Count(8);
    loaded.namespaces.reserve(namespace_count);
    const std::wstring server = LocalServerName();
    std::wstring class_name;
    for (std::uint32_t i = 0; r.ok() && i < namespace_count; ++i) {
        NamespaceData& ns = loaded.namespaces.emplace_back();
        ns.name = r.Wide();
        const std::uint32_t class_count = r.Count(24);
        ns.classes.reserve(class_count);
        ns.class_index.reserve(class_count);
        for (std::uint32_t c = 0; r.ok() && c < class_count; ++c) {
            std::shared_ptr<const ClassDef> def = r.Class(ns);
            if (!def || !ns.AddNewClass(def)) return false;
        }
        const std::uint32_t instance_count = r.Count(8);
        ns.instances.reserve(instance_count);
        for (std::uint32_t k = 0; r.ok() && k < instance_count; ++k) {
            r.Wide(&class_name);
            const auto def = ns.FindClass(class_name);
            const std::uint32_t value_count = r.Count(11);
            if (!r.ok() || !def || def->properties.size() != value_count) return false;
            auto values = std::make_shared<ValueList>();
            values->reserve(value_count);
            for (std::uint32_t v = 0; r.ok() && v < value_count; ++v) r.Value(&values->emplace_back());
            ns.instances.push_back(CWbemObject::NewInstanceWithValues(def, server, std::move(values)));
        }
    }
    if (!r.ok()) return false;
    *data = std::move(loaded);
    return true;
}

}  // namespace zr::host

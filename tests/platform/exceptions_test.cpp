// Exceptions cross modules that each carry their own hidden C++ runtime and share the process's
// one unwinder: thrown by one copy, through frames of this program (its own runtime, the shared
// one), caught by another copy or by this program, with every frame on the way cleaned up.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace {

class ExceptionModule {
  public:
    explicit ExceptionModule(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
        if (handle_ == nullptr) return;
        throw_ = reinterpret_cast<void (*)(const char*)>(dlsym(handle_, "ZrTestThrow"));
        cleanups_ = reinterpret_cast<int (*)()>(dlsym(handle_, "ZrTestCleanups"));
        catch_ = reinterpret_cast<int (*)(void (*)(void*), void*, char*, std::size_t)>(
            dlsym(handle_, "ZrTestCatch"));
        EXPECT_TRUE(throw_ != nullptr && cleanups_ != nullptr && catch_ != nullptr);
    }
    ~ExceptionModule() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    ExceptionModule(const ExceptionModule&) = delete;
    ExceptionModule& operator=(const ExceptionModule&) = delete;

    bool Loaded() const { return throw_ != nullptr && cleanups_ != nullptr && catch_ != nullptr; }
    void Throw(const char* what) const { throw_(what); }
    int Cleanups() const { return cleanups_(); }
    int Catch(void (*call)(void*), void* context, std::string* what) const {
        char text[128] = {};
        const int caught = catch_(call, context, text, sizeof text);
        *what = text;
        return caught;
    }

  private:
    void* handle_;
    void (*throw_)(const char*) = nullptr;
    int (*cleanups_)() = nullptr;
    int (*catch_)(void (*)(void*), void*, char*, std::size_t) = nullptr;
};

struct Crossing {
    const ExceptionModule* thrower = nullptr;
    int cleanups_here = 0;
};

struct CountsItsCleanup {
    int* count;
    ~CountsItsCleanup() { ++*count; }
};

TEST(ModuleExceptions, CrossFromOneRuntimeCopyToAnother) {
    const ExceptionModule a(ZR_TEST_EXCEPTION_MODULE_A);
    const ExceptionModule b(ZR_TEST_EXCEPTION_MODULE_B);
    ASSERT_TRUE(a.Loaded() && b.Loaded());

    // Thrown by a copy, caught here.
    try {
        a.Throw("from a");
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from a");
    }
    EXPECT_EQ(a.Cleanups(), 1);

    // Thrown by one copy, through a frame of this program, caught by the other copy.
    Crossing crossing{&a};
    std::string what;
    const int caught = b.Catch(
        [](void* context) {
            auto* c = static_cast<Crossing*>(context);
            CountsItsCleanup cleanup{&c->cleanups_here};
            c->thrower->Throw("from a to b");
        },
        &crossing, &what);
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(what, "from a to b");
    EXPECT_EQ(crossing.cleanups_here, 1);
    EXPECT_EQ(a.Cleanups(), 2);
    EXPECT_EQ(b.Cleanups(), 1);

    // Thrown here, rethrown by a copy, caught here again.
    try {
        b.Catch([](void*) { throw std::logic_error("from here"); }, nullptr, &what);
        ADD_FAILURE() << "nothing rethrown";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "from here");
    }
    EXPECT_EQ(b.Cleanups(), 2);
}

}  // namespace

// CZRProcessorGroupHostedCollectionList: the one (computer system, collection) pair behind
// ZR_ProcessorGroupHostedCollection, built at the first request of its provider object and kept
// for that object's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "com/com_types.h"
#include "provider/record_sources.h"
#include "sync/mutex.h"

namespace zr::classes {

struct CAssociationPair {
    std::wstring first;
    std::wstring second;
};

class CZRProcessorGroupHostedCollectionList final : public zr::provider::IGenerationSource {
  public:
    using SystemPathFn = HRESULT (*)(std::wstring* path);
    // The computer system's path comes from `system_path` (tests give their own).
    explicit CZRProcessorGroupHostedCollectionList(SystemPathFn system_path);
    CZRProcessorGroupHostedCollectionList(const CZRProcessorGroupHostedCollectionList&) = delete;
    CZRProcessorGroupHostedCollectionList& operator=(const CZRProcessorGroupHostedCollectionList&) = delete;

    // The list's mutex is taken inside Refresh only; a request takes no lock for the list.
    void Lock() override {}
    void Unlock() override {}
    // Builds the pair once and returns the generation.
    std::uint32_t Refresh() override;
    bool HasChanged(std::uint32_t& held) override;

    std::size_t PairCount() const { return pairs_.size(); }
    const CAssociationPair& GetPair(std::size_t i) const { return pairs_[i]; }

  private:
    std::vector<CAssociationPair> pairs_;
    bool built_ = false;
    std::uint32_t generation_ = 0;
    zr::sync::CMutex mutex_;
    SystemPathFn system_path_;
};

}  // namespace zr::classes

// The fill tables and key rules of the associations whose values are their two ends alone.
#pragma once

#include "provider/class_traits.h"

namespace zr::classes {

// A put of the first end under one name and of the second under the other, in the order given.
template <const wchar_t* FirstName, const wchar_t* SecondName>
inline constexpr zr::provider::FillRow kFirstThenSecond[] = {
    {FirstName, zr::provider::kAlways, zr::provider::PutFirstEnd},
    {SecondName, zr::provider::kAlways, zr::provider::PutSecondEnd},
};
template <const wchar_t* FirstName, const wchar_t* SecondName>
inline constexpr zr::provider::FillRow kSecondThenFirst[] = {
    {SecondName, zr::provider::kAlways, zr::provider::PutSecondEnd},
    {FirstName, zr::provider::kAlways, zr::provider::PutFirstEnd},
};

// Both ends compared.
template <const wchar_t* FirstName, const wchar_t* SecondName>
inline constexpr zr::provider::KeyRule kBothEnds[] = {
    {FirstName, zr::provider::KeyFirstEnd},
    {SecondName, zr::provider::KeySecondEnd},
};
// Both ends read, the second alone compared.
template <const wchar_t* FirstName, const wchar_t* SecondName>
inline constexpr zr::provider::KeyRule kSecondEndOnly[] = {
    {FirstName, nullptr},
    {SecondName, zr::provider::KeySecondEnd},
};

inline constexpr wchar_t kGroupComponent[] = L"GroupComponent";
inline constexpr wchar_t kPartComponent[] = L"PartComponent";
inline constexpr wchar_t kAntecedent[] = L"Antecedent";
inline constexpr wchar_t kDependent[] = L"Dependent";

}  // namespace zr::classes

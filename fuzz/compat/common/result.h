#pragma once
// libstdc++ 12 offers std::expected only to compilers with the full C++20 concepts feature, which
// the fuzz build's clang lacks. This stand-in gives the fuzz targets the same names with the
// members the domain code uses.
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace tarvelle {

using Json = nlohmann::json;

struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : v_(std::in_place_index<1>, std::move(f.text)) {}
    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return std::get<0>(v_); }
    const T& operator*() const { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    const std::string& error() const { return std::get<1>(v_); }

private:
    std::variant<T, std::string> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Failure f) : error_(std::move(f.text)), failed_(true) {}
    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tarvelle

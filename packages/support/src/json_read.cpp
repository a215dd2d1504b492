#include "lorva/json_read.hpp"

#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lorva {
namespace {

// Builds the value from the library's parse events. The library's own
// builder with a callback, the other way to see keys and depth, walks the
// enclosing array again after every object: time in the square of the
// objects in an array.
template <class Json>
class Builder {
public:
    using string_t = typename Json::string_t;
    using object_t = typename Json::object_t;
    using array_t = typename Json::array_t;

    explicit Builder(const JsonChecks& checks) : checks_(checks) {}

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Json(value)) != nullptr; }
    bool number_integer(typename Json::number_integer_t value) { return put(Json(value)) != nullptr; }
    bool number_unsigned(typename Json::number_unsigned_t value) { return put(Json(value)) != nullptr; }
    bool number_float(typename Json::number_float_t value, const string_t&) { return put(Json(value)) != nullptr; }
    bool string(string_t& value) { return put(Json(std::move(value))) != nullptr; }
    // JSON text holds no binary values.
    bool binary(typename Json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(put(Json(Json::value_t::object))); }
    bool start_array(std::size_t) { return open(put(Json(Json::value_t::array))); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Open& top = open_.back();
        auto& members = top.value->template get_ref<object_t&>();
        const bool checked = checks_.duplicates == Duplicates::Anywhere ||
                             (checks_.duplicates == Duplicates::TopLevel && open_.size() == 1);
        bool fresh = true;
        if constexpr (kOrdered) {
            // The ordered object searches its members one by one: an index
            // of them keeps a large one linear.
            const auto [at, added] = top.index.try_emplace(name, members.size());
            fresh = added;
            if (!fresh) {
                top.member = &(members.begin() + static_cast<std::ptrdiff_t>(at->second))->second;
            } else {
                auto& pairs = static_cast<typename object_t::Container&>(members);
                top.member = &pairs.emplace_back(std::move(name), Json()).second;
            }
            if (!fresh && checked && duplicate_.empty()) duplicate_ = at->first;
        } else {
            auto [at, added] = members.try_emplace(std::move(name));
            fresh = added;
            top.member = &at->second;
            if (!fresh && checked && duplicate_.empty()) duplicate_ = at->first;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
        error_ = error.what();
        return false;
    }

    Result<Json> result(bool parsed) && {
        if (!parsed) return fail(std::move(error_));
        if (!duplicate_.empty()) return fail("duplicate field `" + duplicate_ + "`");
        return std::move(root_);
    }

private:
    static constexpr bool kOrdered = std::is_same_v<Json, nlohmann::ordered_json>;
    struct Empty {};
    struct Open {
        Json* value;
        Json* member = nullptr;  // where the value of the last key goes
        [[no_unique_address]] std::conditional_t<kOrdered, std::unordered_map<string_t, std::size_t>, Empty> index;
    };

    // Places a value where the text has it; its place, or null when it sits
    // deeper than allowed.
    Json* put(Json&& value) {
        if (checks_.max_depth && open_.size() > *checks_.max_depth) {
            error_ = "nested deeper than " + std::to_string(*checks_.max_depth) + " levels";
            return nullptr;
        }
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& top = open_.back();
        if (top.value->is_array()) {
            auto& items = top.value->template get_ref<array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *top.member = std::move(value);
        return top.member;
    }

    // A container stays where it was placed while it is open: its siblings
    // come only after it closes.
    bool open(Json* container) {
        if (container == nullptr) return false;
        open_.push_back(Open{.value = container});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    JsonChecks checks_;
    Json root_;
    std::vector<Open> open_;
    std::string duplicate_;
    std::string error_;
};

}  // namespace

template <class Json>
Result<Json> read_json(std::string_view text, const JsonChecks& checks) {
    Builder<Json> builder(checks);
    try {
        const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
        return std::move(builder).result(parsed);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

template Result<nlohmann::json> read_json(std::string_view, const JsonChecks&);
template Result<nlohmann::ordered_json> read_json(std::string_view, const JsonChecks&);

}  // namespace lorva

#ifndef RECORDFIELDS_H
#define RECORDFIELDS_H

#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Finds the bools inside a value that travels as its byte image, nested ones
// included, without the value's type naming its fields.
//
// A bool may hold only 0 or 1, but a module may send any non-zero byte for
// true; once such a byte is inside a bool, every read of it is undefined.
// So the bool bytes of an image are set to 0 or 1 before the image is
// copied into a value, and every other byte is left as it came.
//
// A plain aggregate (a record, pair_t) is walked field by field: the number
// of its fields is the number of values that initialise it, and a structured
// binding reaches them. Nested aggregates, std::array and C arrays are
// walked in turn. The offsets are taken from the addresses of the fields in
// one default-constructed value, so they are the compiler's own layout,
// padding and all. A type with constructors of its own (cUDID) is not looked
// into: it owns its representation.
//
// Whatever cannot be walked stops the build rather than being passed over
// in silence: a bit-field (it has no address), a C array of more than one
// element as a field (its elements are counted as fields, so the binding
// does not fit), fields in a base class, a union, more than MaxFields fields.
template<typename T>
class RecordFields
{
    static_assert(std::is_trivially_copyable_v<T>, "only a trivially copyable type is its image");

public:
    static constexpr std::size_t MaxFields = 16;

    // Offsets of every bool in T, in the order of its fields.
    static const std::vector<std::size_t> &boolOffsets()
    {
        // Computed once per type; the layout cannot change while the program runs.
        static const std::vector<std::size_t> offsets = [] {
            std::vector<std::size_t> found;
            const T value{};
            collect(value, bytesOf(value), found);
            return found;
        }();
        return offsets;
    }

    // Sets every bool byte of an image of T to 0 or 1.
    static void normaliseBools(unsigned char (&image)[sizeof(T)])
    {
        for (const std::size_t offset : boolOffsets())
            image[offset] = image[offset] != 0;
    }

private:
    template<typename>
    friend class RecordFields;

    // Converts to the type of any field; only ever named in unevaluated
    // operands, to count fields.
    struct AnyField
    {
        template<typename Field>
        operator Field() const;
    };

    template<typename Indices, typename = void>
    struct InitialisedBy : std::false_type
    {};

    template<std::size_t... Indices>
    struct InitialisedBy<std::index_sequence<Indices...>,
                         std::void_t<decltype(T{(void(Indices), AnyField{})...})>> : std::true_type
    {};

    template<typename>
    struct IsStdArray : std::false_type
    {};

    template<typename Element, std::size_t Size>
    struct IsStdArray<std::array<Element, Size>> : std::true_type
    {};

    static const unsigned char *bytesOf(const T &value)
    {
        return reinterpret_cast<const unsigned char *>(std::addressof(value));
    }

    // One more than MaxFields when T has more.
    template<std::size_t Count = 0>
    static constexpr std::size_t fieldCount()
    {
        if constexpr (Count > MaxFields
                      || !InitialisedBy<std::make_index_sequence<Count + 1>>::value)
            return Count;
        else
            return fieldCount<Count + 1>();
    }

    // value lies inside the outermost value, whose first byte is at record.
    static void collect(const T &value, const unsigned char *record,
                        std::vector<std::size_t> &offsets)
    {
        if constexpr (std::is_same_v<T, bool>) {
            offsets.push_back(std::size_t(bytesOf(value) - record));
        } else if constexpr (std::is_array_v<T> || IsStdArray<T>::value) {
            for (const auto &element : value)
                collectField(std::addressof(element), record, offsets);
        } else if constexpr (std::is_aggregate_v<T>) {
            static_assert(!std::is_union_v<T>, "which member of a union is in use is unknown");
            forEachField(value, [record, &offsets](const auto *...fields) {
                (collectField(fields, record, offsets), ...);
            });
        }
        // Anything else is a scalar other than bool, or a type that keeps its
        // own representation; neither has a bool of ours to set.
    }

    template<typename Field>
    static void collectField(const Field *field, const unsigned char *record,
                             std::vector<std::size_t> &offsets)
    {
        RecordFields<std::remove_cv_t<Field>>::collect(*field, record, offsets);
    }

    template<typename Visit>
    static void forEachField([[maybe_unused]] const T &object, [[maybe_unused]] Visit visit)
    {
        constexpr std::size_t count = fieldCount();
        static_assert(count <= MaxFields,
                      "a record of more than MaxFields fields: add cases below");
        static_assert(count > 0 || std::is_empty_v<T>, "the fields of this type cannot be counted");
        // A binding whose names do not match the fields, or a field that is a
        // bit-field (the built-in & takes none), stops the build here.
        if constexpr (count == 1) {
            const auto &[f0] = object;
            visit(&f0);
        } else if constexpr (count == 2) {
            const auto &[f0, f1] = object;
            visit(&f0, &f1);
        } else if constexpr (count == 3) {
            const auto &[f0, f1, f2] = object;
            visit(&f0, &f1, &f2);
        } else if constexpr (count == 4) {
            const auto &[f0, f1, f2, f3] = object;
            visit(&f0, &f1, &f2, &f3);
        } else if constexpr (count == 5) {
            const auto &[f0, f1, f2, f3, f4] = object;
            visit(&f0, &f1, &f2, &f3, &f4);
        } else if constexpr (count == 6) {
            const auto &[f0, f1, f2, f3, f4, f5] = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5);
        } else if constexpr (count == 7) {
            const auto &[f0, f1, f2, f3, f4, f5, f6] = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5, &f6);
        } else if constexpr (count == 8) {
            const auto &[f0, f1, f2, f3, f4, f5, f6, f7] = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5, &f6, &f7);
        } else if constexpr (count == 9) {
            const auto &[f0, f1, f2, f3, f4, f5, f6, f7, f8] = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8);
        } else if constexpr (count == 10) {
            const auto &[f0, f1, f2, f3, f4, f5, f6, f7, f8, f9] = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8, &f9);
        } else if constexpr (count == 11) {
            const auto &[f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10] = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8, &f9, &f10);
        } else if constexpr (count == 12) {
            const auto &[f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11] = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8, &f9, &f10, &f11);
        } else if constexpr (count == 13) {
            const auto &[f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12] = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8, &f9, &f10, &f11, &f12);
        } else if constexpr (count == 14) {
            const auto &[f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13] = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8, &f9, &f10, &f11, &f12, &f13);
        } else if constexpr (count == 15) {
            const auto &[f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14] = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8, &f9, &f10, &f11, &f12, &f13, &f14);
        } else if constexpr (count == 16) {
            const auto &[f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15]
                    = object;
            visit(&f0, &f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8, &f9, &f10, &f11, &f12, &f13, &f14,
                  &f15);
        }
    }
};

#endif // RECORDFIELDS_H

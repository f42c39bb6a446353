#pragma once
// Borrowed references whose type identity is that of the object they point
// at, for callers that know the concrete type behind an interface.

#include <typeinfo>

namespace kestrane {

class AnyRef {
  public:
    template <class T>
    static AnyRef of(T& object) {
        return AnyRef(&object, typeid(T));
    }

    const std::type_info& type() const { return *type_; }
    // The object, or null when it is not exactly a T.
    template <class T>
    T* downcast() const {
        return *type_ == typeid(T) ? static_cast<T*>(object_) : nullptr;
    }

  private:
    AnyRef(void* object, const std::type_info& type) : object_(object), type_(&type) {}

    void* object_;
    const std::type_info* type_;
};

class AnyConstRef {
  public:
    template <class T>
    static AnyConstRef of(const T& object) {
        return AnyConstRef(&object, typeid(T));
    }

    const std::type_info& type() const { return *type_; }
    template <class T>
    const T* downcast() const {
        return *type_ == typeid(T) ? static_cast<const T*>(object_) : nullptr;
    }

  private:
    AnyConstRef(const void* object, const std::type_info& type) : object_(object), type_(&type) {}

    const void* object_;
    const std::type_info* type_;
};

}  // namespace kestrane

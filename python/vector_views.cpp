#include "vector_views.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quorvex::python {
namespace {

// The base object of one view. While the viewed field still holds the buffer,
// the anchor is registered under the field's address; once the field is
// replaced, the anchor shares ownership of the old buffer instead.
//
// Every access happens with the GIL held (the module declares that it needs
// the GIL and refuses sub-interpreters), so the registry needs no lock.
class anchor;
using registry_map = std::unordered_map<const Eigen::VectorXd*, std::vector<anchor*>>;

registry_map& registry() {
  // Never destroyed: views may be released during interpreter shutdown.
  static auto* map = new registry_map();
  return *map;
}

class anchor {
 public:
  anchor(py::handle owner, const Eigen::VectorXd& field)
      : owner_(py::reinterpret_borrow<py::object>(owner)), field_(&field) {
    registry()[field_].push_back(this);
  }
  anchor(const anchor&) = delete;
  anchor& operator=(const anchor&) = delete;

  ~anchor() {
    if (field_ == nullptr) return;
    auto& map = registry();
    auto it = map.find(field_);
    if (it == map.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (list.empty()) map.erase(it);
    // owner_ is released after this body, once the anchor is unregistered.
  }

  // The field is being replaced: keep its old buffer alive instead.
  void take_over(std::shared_ptr<const Eigen::VectorXd> old) {
    retained_ = std::move(old);
    field_ = nullptr;
  }

 private:
  py::object owner_;
  const Eigen::VectorXd* field_;
  std::shared_ptr<const Eigen::VectorXd> retained_;
};

void destroy_anchor(void* p) { delete static_cast<anchor*>(p); }

// Storage for views of empty vectors, whose Eigen data pointer may be null: a
// null pointer would make NumPy allocate (and own) a fresh buffer instead.
const double empty_storage = 0.0;

}  // namespace

vector_view view_of(py::handle owner, const Eigen::VectorXd& field) {
  auto holder = std::make_unique<anchor>(owner, field);
  py::capsule base(holder.get(), destroy_anchor);
  holder.release();

  const double* data = field.size() > 0 ? field.data() : &empty_storage;
  py::array_t<double> array({static_cast<py::ssize_t>(field.size())},
                            {static_cast<py::ssize_t>(sizeof(double))}, data, base);
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return vector_view{std::move(array)};
}

void replace_vector(Eigen::VectorXd& field, Eigen::VectorXd value) {
  auto& map = registry();
  auto it = map.find(&field);
  if (it != map.end()) {
    // swap exchanges the buffer pointers, so the live views go on reading
    // exactly the memory they were created on.
    auto old = std::make_shared<Eigen::VectorXd>();
    old->swap(field);
    std::vector<anchor*> live = std::move(it->second);
    map.erase(it);
    for (anchor* a : live) a->take_over(old);
  }
  field = std::move(value);
}

}  // namespace quorvex::python

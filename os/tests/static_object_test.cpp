// Static objects that the program's end leaves alone and an unload destroys: nothing about them
// runs at exit (no destructor is registered for it), and destroy_static_objects destroys each
// one once, the last registered first, also a function's static registered on its first use.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "os/static_object.h"

namespace ks {
namespace {

// The runtime registers an exit-time destructor only for a type that is not trivially
// destructible.
static_assert(std::is_trivially_destructible_v<StaticObject<std::string>>);
static_assert(std::is_trivially_destructible_v<StaticObject<std::vector<int>>>);

std::vector<std::string>& destroyed() {
  static std::vector<std::string>* order = new std::vector<std::string>;
  return *order;
}

struct Noted {
  explicit Noted(std::string n) : name(std::move(n)) {}
  ~Noted() { destroyed().push_back(name); }
  std::string name;
};

StaticObject<Noted> g_first("first");
StaticObject<Noted> g_second("second");

Noted& on_first_use() {
  static StaticObject<Noted> third("third");
  return *third;
}

TEST(StaticObject, AnUnloadDestroysEachOnceTheLastRegisteredFirst) {
  EXPECT_EQ(g_first->name, "first");
  EXPECT_EQ((*g_second).name, "second");
  EXPECT_EQ(on_first_use().name, "third");
  EXPECT_TRUE(destroyed().empty());

  destroy_static_objects();
  EXPECT_EQ(destroyed(), (std::vector<std::string>{"third", "second", "first"}));
  destroy_static_objects();
  EXPECT_EQ(destroyed().size(), 3u) << "a second unload destroys nothing again";
}

}  // namespace
}  // namespace ks

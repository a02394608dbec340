// Everyday parallel edits of whole modules: web framework models, views,
// routes and settings, test fixtures, typing forms, class hierarchies and
// their constructors, module-level tables, hooks and components, reducers,
// barrels and CommonJS exports; and one side moving code the other edits.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Base texts such as this one are namespace-scope strings, set up during dynamic initialization in
// the order they are defined. The scenario functions read them only when called, so nothing should
// call those functions from another translation unit's static initializer, where these strings may
// still be empty. The edits below quote whole lines from this text with indentation and newline,
// so changing a line here means changing every quoted copy of it.
const std::string django_models = t(R"--(
from django.db import models


class Article(models.Model):
    title = models.CharField(max_length=200)
    body = models.TextField()
    created = models.DateTimeField(auto_now_add=True)

    def __str__(self):
        return self.title


class Comment(models.Model):
    article = models.ForeignKey(Article, on_delete=models.CASCADE)
    text = models.TextField()
)--");

// Both lists close with a trailing comma on their last entry, so one or two new entries can follow
// it and the list stays valid Python. TIME_ZONE is the last line, which makes it the place where
// both sides append a setting.
const std::string django_settings = t(R"--(
DEBUG = True

ALLOWED_HOSTS = []

INSTALLED_APPS = [
    "django.contrib.admin",
    "django.contrib.auth",
    "blog",
]

MIDDLEWARE = [
    "django.middleware.security.SecurityMiddleware",
    "django.middleware.common.CommonMiddleware",
]

TIME_ZONE = "UTC"
)--");

// One scenario does not use this text as it stands but extends it with an index_view function, so
// that there is a local name to rename. The other route scenario uses it unchanged.
const std::string django_urls = t(R"--(
from django.urls import path

from . import views

urlpatterns = [
    path("", views.index, name="index"),
    path("articles/<int:pk>/", views.detail, name="detail"),
]
)--");

// The import line, the header of detail and its lookup line are each edited by a scenario, and the
// last return is where a new view is appended. The two views share no line that is used as an
// anchor.
const std::string django_views = t(R"--(
from django.shortcuts import get_object_or_404, render

from .models import Article


def index(request):
    articles = Article.objects.order_by("-created")[:10]
    return render(request, "blog/index.html", {"articles": articles})


def detail(request, pk):
    article = get_object_or_404(Article, pk=pk)
    return render(request, "blog/detail.html", {"article": article})
)--");

// Entries that share an anchor differ in whether the two additions can live together. Two fields
// with different names after body go through added_after, while two definitions of author after
// the same line go through added_clash. Entries built with joined or clash list replacement pairs
// for each side separately, so the sides can touch different places.
std::vector<MergeScenario> django_edits() {
  // Views over string literals are used for anchors because literals last for the whole program,
  // so no view can dangle. This one sits in the middle of Article, leaving the created field and
  // __str__ below the insertion point.
  const std::string_view body = "    body = models.TextField()\n";
  // This is the last line of Article, so text added after it at four spaces of indentation still
  // belongs to that class. The Meta class relies on this; with less indentation it would end the
  // class instead.
  const std::string_view str_end = "        return self.title\n";
  const std::string_view apps_end = "    \"blog\",\n";
  const std::string_view mw_end = "    \"django.middleware.common.CommonMiddleware\",\n";
  // The anchor is the last route before the closing bracket. A route added after it therefore
  // stays inside urlpatterns, and its own trailing comma lets a second one follow.
  const std::string_view detail_path = "    path(\"articles/<int:pk>/\", views.detail, name=\"detail\"),\n";
  // Wherever such a view is extended, it is first turned into a std::string, because concatenating
  // a string_view with a literal using + is not available before C++26.
  const std::string_view views_end = "    return render(request, \"blog/detail.html\", {\"article\": article})\n";
  // In the rename entry one side turns index_view into home_view while the other adds a route
  // naming index_view. The edited lines are far apart, so a line-based merge would accept both and
  // leave a route whose name is defined nowhere. The decorator entry needs two replacements on one
  // side, since login_required must be imported as well as applied. The debug and hosts entry is
  // the one here marked Plain: its two settings do not depend on each other.
  return {
      added_after("py/django-fields-added-after-one-field", "models.py", django_models, body,
                  "    slug = models.SlugField(unique=True)\n", "    published = models.BooleanField(default=False)\n"),
      joined("py/django-meta-vs-method", Topic::Kept, "models.py", django_models,
             {{str_end, std::string(str_end) + "\n    class Meta:\n        ordering = [\"-created\"]\n"}},
             {{"    text = models.TextField()\n",
               "    text = models.TextField()\n\n    def __str__(self):\n        return self.text[:20]\n"}}),
      added_clash("py/django-same-field-added-twice", "models.py", django_models, body,
                  "    author = models.CharField(max_length=100)\n",
                  "    author = models.ForeignKey(\"auth.User\", on_delete=models.CASCADE)\n"),
      joined("py/django-field-renamed-vs-field-added", Topic::Kept, "models.py", django_models,
             {{"    text = models.TextField()\n", "    content = models.TextField()\n"}},
             {{"    created = models.DateTimeField(auto_now_add=True)\n",
               "    created = models.DateTimeField(auto_now_add=True)\n    updated = models.DateTimeField(auto_now=True)\n"}}),
      added_after("py/django-apps-appended-by-both", "settings.py", django_settings, apps_end,
                  "    \"rest_framework\",\n", "    \"django_filters\",\n"),
      added_after("py/django-middleware-appended-by-both", "settings.py", django_settings, mw_end,
                  "    \"corsheaders.middleware.CorsMiddleware\",\n", "    \"whitenoise.middleware.WhiteNoiseMiddleware\",\n"),
      joined("py/django-debug-vs-hosts", Topic::Plain, "settings.py", django_settings,
             {{"DEBUG = True\n", "DEBUG = False\n"}}, {{"ALLOWED_HOSTS = []\n", "ALLOWED_HOSTS = [\"example.com\"]\n"}}),
      added_clash("py/django-same-setting-added-twice", "settings.py", django_settings, "TIME_ZONE = \"UTC\"\n",
                  "\nLANGUAGE_CODE = \"en-us\"\n", "\nLANGUAGE_CODE = \"de-de\"\n"),
      added_after("py/django-routes-appended-by-both", "urls.py", django_urls, detail_path,
                  "    path(\"about/\", views.about, name=\"about\"),\n",
                  "    path(\"feed/\", views.feed, name=\"feed\"),\n"),
      joined("py/django-view-decorated-vs-body-edited", Topic::Kept, "views.py", django_views,
             {{"from django.shortcuts import get_object_or_404, render\n",
               "from django.contrib.auth.decorators import login_required\nfrom django.shortcuts import get_object_or_404, render\n"},
              {"def detail(request, pk):\n", "@login_required\ndef detail(request, pk):\n"}},
             {{"    article = get_object_or_404(Article, pk=pk)\n",
               "    article = get_object_or_404(Article, pk=pk, published=True)\n"}}),
      joined("py/django-views-added-by-both", Topic::Kept, "views.py", django_views,
             {{"\n\ndef detail(request, pk):\n",
               "\n\ndef about(request):\n    return render(request, \"blog/about.html\")\n\n\ndef detail(request, pk):\n"}},
             {{views_end, std::string(views_end) + "\n\ndef feed(request):\n    return render(request, \"blog/feed.xml\")\n"}}),
      clash("py/django-view-renamed-vs-route-added", "urls.py",
            django_urls + "\n\ndef index_view(request):\n    return views.index(request)\n",
            {{"def index_view(request):\n", "def home_view(request):\n"}},
            {{detail_path, std::string(detail_path) + "    path(\"home/\", index_view, name=\"home\"),\n"}}),
  };
}

// Pytest matches a fixture to a test by parameter name, so the word cart in a test's signature is
// a real reference to the function above. The parameter rows follow ten per apple, for example
// quantity 2 and total 20, and the rows added later, (3, 30) and (0, 0), keep to that.
const std::string pytest_file = t(R"--(
import pytest

from shop.cart import Cart


@pytest.fixture
def cart():
    c = Cart()
    return c


@pytest.mark.parametrize(
    "qty, expected",
    [
        (1, 10),
        (2, 20),
    ],
)
def test_total(cart, qty, expected):
    cart.add("apple", qty)
    assert cart.total() == expected


def test_empty(cart):
    assert cart.total() == 0
)--");

// The fixture rename is the case to watch. One side renames cart to basket in the fixture and in
// both existing tests, while the other adds a test that still asks for cart. Pytest would find no
// fixture of that name and report an error for the new test, although no changed line overlaps.
std::vector<MergeScenario> pytest_edits() {
  // The last parameter row ends with a comma, so further rows can follow before the bracket
  // closes.
  const std::string_view case_end = "        (2, 20),\n";
  // This is both the body of test_empty and the end of the file, so new tests appended here begin
  // with two newlines to leave the usual blank lines between top-level functions.
  const std::string_view empty_end = "    assert cart.total() == 0\n";
  // The ids entry gives two labels for two rows. Its other side edits the test body and adds no
  // row, because pytest rejects an ids list whose length differs from the number of rows. In the
  // fixture entry, the scope and the teardown edits are separated only by the unchanged def line,
  // and the results combine: clear then runs once, after the module's tests.
  return {
      added_after("py/pytest-cases-added-by-both", "test_cart.py", pytest_file, case_end, "        (3, 30),\n",
                  "        (0, 0),\n"),
      joined("py/pytest-fixture-scoped-vs-teardown", Topic::Kept, "test_cart.py", pytest_file,
             {{"@pytest.fixture\n", "@pytest.fixture(scope=\"module\")\n"}},
             {{"    c = Cart()\n    return c\n", "    c = Cart()\n    yield c\n    c.clear()\n"}}),
      clash("py/pytest-fixture-renamed-vs-new-test", "test_cart.py", pytest_file,
            {{"def cart():\n", "def basket():\n"},
             {"def test_total(cart, qty, expected):\n    cart.add(\"apple\", qty)\n    assert cart.total() == expected\n",
              "def test_total(basket, qty, expected):\n    basket.add(\"apple\", qty)\n    assert basket.total() == expected\n"},
             {"def test_empty(cart):\n    assert cart.total() == 0\n", "def test_empty(basket):\n    assert basket.total() == 0\n"}},
            {{empty_end, std::string(empty_end) + "\n\ndef test_add_twice(cart):\n    cart.add(\"pear\", 1)\n    cart.add(\"pear\", 1)\n"
                                                  "    assert cart.total() == 4\n"}}),
      joined("py/pytest-tests-added-by-both", Topic::Kept, "test_cart.py", pytest_file,
             {{empty_end, std::string(empty_end) + "\n\ndef test_remove(cart):\n    cart.add(\"apple\", 1)\n    cart.remove(\"apple\")\n"
                                                   "    assert cart.total() == 0\n"}},
             {{"\n\ndef test_empty(cart):\n", "\n\ndef test_repr(cart):\n    assert \"Cart\" in repr(cart)\n\n\ndef test_empty(cart):\n"}}),
      joined("py/pytest-parametrize-ids-vs-case", Topic::Kept, "test_cart.py", pytest_file,
             {{"    ],\n)\n", "    ],\n    ids=[\"one\", \"two\"],\n)\n"}},
             {{"    cart.add(\"apple\", qty)\n", "    cart.add(\"apple\", qty)\n    assert len(cart) == 1\n"}}),
  };
}

// Two classes here have a method called get. Edits tell them apart by the rest of the signature:
// the one in Store takes a key, the one in Box does not.
const std::string py_typing = t(R"--(
from typing import Generic, Protocol, TypedDict, TypeVar

T = TypeVar("T")


class Store(Protocol):
    def get(self, key: str) -> bytes: ...

    def put(self, key: str, value: bytes) -> None: ...


class User(TypedDict):
    id: int
    name: str


class Box(Generic[T]):
    def __init__(self, item: T) -> None:
        self.item = item

    def get(self) -> T:
        return self.item
)--");

// Whether a signature change tolerates a new caller is decided by its direction. Widening key from
// str to str | bytes still admits the call store.get("a") that the other side adds, so that pair
// is expected to combine.
std::vector<MergeScenario> typing_edits() {
  // Methods added here start with a newline, which supplies the blank line that separates them
  // from put within the protocol.
  const std::string_view put = "    def put(self, key: str, value: bytes) -> None: ...\n";
  // This is the last key of User, so both sides add at the end of the class body. Different keys
  // combine, while email typed once as str and once as list[str] gives two contradictory
  // declarations.
  const std::string_view user_end = "    name: str\n";
  // The last line of the text serves two purposes: text at four spaces after it extends Box, and
  // text at column zero after two blank lines starts a new function.
  const std::string_view box_end = "        return self.item\n";
  // The new map method builds a Box from one argument. The other side's edit of __init__ adds only
  // an attribute and leaves the parameters as they were, so that construction still fits.
  return {
      added_after("py/protocol-methods-added-by-both", "types.py", py_typing, put,
                  "\n    def delete(self, key: str) -> None: ...\n", "\n    def keys(self) -> list[str]: ...\n"),
      added_after("py/typeddict-keys-added-by-both", "types.py", py_typing, user_end, "    email: str\n",
                  "    active: bool\n"),
      added_clash("py/typeddict-same-key-added-twice", "types.py", py_typing, user_end, "    email: str\n",
                  "    email: list[str]\n"),
      joined("py/generic-method-vs-init-edited", Topic::Kept, "types.py", py_typing,
             {{box_end, std::string(box_end) + "\n    def map(self, fn):\n        return Box(fn(self.item))\n"}},
             {{"        self.item = item\n", "        self.item = item\n        self.history: list[T] = []\n"}}),
      joined("py/type-only-parameter-change-vs-caller", Topic::Kept, "types.py", py_typing,
             {{"    def get(self, key: str) -> bytes: ...\n", "    def get(self, key: str | bytes) -> bytes: ...\n"}},
             {{box_end, std::string(box_end) + "\n\ndef fetch(store: Store) -> bytes:\n    return store.get(\"a\")\n"}}),
  };
}

// Circle passes a fixed name to the constructor of Shape and unit_circle builds a Circle, so a
// change to either constructor has a caller in this text. The side that changes the parameters
// must update that caller too; the conflict then comes only from the call the other side adds.
const std::string py_shapes = t(R"--(
import math


class Shape:
    def __init__(self, name):
        self.name = name

    def area(self):
        raise NotImplementedError


class Circle(Shape):
    def __init__(self, r):
        super().__init__("circle")
        self.r = r

    def area(self):
        return math.pi * self.r ** 2


def unit_circle():
    return Circle(1)
)--");

// Most entries pair a change to a base class or constructor with new code written against the old
// form. A required parameter breaks such code and an optional one does not, which is why nearly
// identical edits appear once under clash and once under joined.
std::vector<MergeScenario> class_edits() {
  // The anchor is also the line that the constructor entries rewrite on one side, for example to
  // Circle(1, (0, 0)), while the other side adds big_circle right after it.
  const std::string_view file_end = "    return Circle(1)\n";
  // Text added after this line at four spaces becomes a further member of Circle. The base class
  // could not be reached through this anchor, as its own area only raises.
  const std::string_view circle_area = "        return math.pi * self.r ** 2\n";
  // One subclass is shared by three entries so that their outcome depends solely on the change
  // made to Shape. It passes one argument to the base constructor and overrides area, returning 9
  // for a side of 3. The leading newlines make it ready to append to the end of the file.
  const std::string square = "\n\nclass Square(Shape):\n    def __init__(self, side):\n        super().__init__(\"square\")\n"
                             "        self.side = side\n\n    def area(self):\n        return self.side ** 2\n";
  // With colour required, Square's super().__init__("square") is one argument short and raises
  // TypeError; with colour="black" the same subclass works. When area is renamed to surface,
  // Square still overrides only area, so Square(3).surface() reaches the base and raises
  // NotImplementedError. The header of area occurs twice in the text, hence the rename pairs
  // include the line that follows it. The two perimeter bodies compute the same value, 2 * pi * r,
  // yet are different definitions of one method, of which Python would keep the later.
  return {
      clash("py/base-init-param-vs-new-subclass", "shapes.py", py_shapes,
            {{"    def __init__(self, name):\n        self.name = name\n",
              "    def __init__(self, name, colour):\n        self.name = name\n        self.colour = colour\n"},
             {"        super().__init__(\"circle\")\n", "        super().__init__(\"circle\", \"red\")\n"}},
            {{file_end, std::string(file_end) + square}}),
      joined("py/base-init-default-param-vs-new-subclass", Topic::Kept, "shapes.py", py_shapes,
             {{"    def __init__(self, name):\n        self.name = name\n",
               "    def __init__(self, name, colour=\"black\"):\n        self.name = name\n        self.colour = colour\n"}},
             {{file_end, std::string(file_end) + square}}),
      clash("py/init-param-vs-new-instantiation", "shapes.py", py_shapes,
            {{"    def __init__(self, r):\n        super().__init__(\"circle\")\n        self.r = r\n",
              "    def __init__(self, r, centre):\n        super().__init__(\"circle\")\n        self.r = r\n        self.centre = centre\n"},
             {"    return Circle(1)\n", "    return Circle(1, (0, 0))\n"}},
            {{file_end, std::string(file_end) + "\n\ndef big_circle():\n    return Circle(100)\n"}}),
      clash("py/init-param-removed-vs-new-instantiation", "shapes.py", py_shapes,
            {{"    def __init__(self, r):\n        super().__init__(\"circle\")\n        self.r = r\n",
              "    def __init__(self):\n        super().__init__(\"circle\")\n        self.r = 1\n"},
             {"    return Circle(1)\n", "    return Circle()\n"}},
            {{file_end, std::string(file_end) + "\n\ndef big_circle():\n    return Circle(100)\n"}}),
      joined("py/property-setter-vs-classmethod", Topic::Kept, "shapes.py", py_shapes,
             {{circle_area, std::string(circle_area) + "\n    @property\n    def diameter(self):\n        return 2 * self.r\n\n"
                                                       "    @diameter.setter\n    def diameter(self, d):\n        self.r = d / 2\n"}},
             {{"        self.r = r\n", "        self.r = r\n\n    @classmethod\n    def from_diameter(cls, d):\n        return cls(d / 2)\n"}}),
      added_after("py/classmethod-vs-staticmethod-at-class-end", "shapes.py", py_shapes, circle_area,
                  "\n    @classmethod\n    def unit(cls):\n        return cls(1)\n",
                  "\n    @staticmethod\n    def valid(r):\n        return r > 0\n"),
      added_clash("py/perimeter-added-twice", "shapes.py", py_shapes, circle_area,
                  "\n    def perimeter(self):\n        return 2 * math.pi * self.r\n",
                  "\n    def perimeter(self):\n        return math.tau * self.r\n"),
      clash("py/base-method-renamed-vs-new-subclass", "shapes.py", py_shapes,
            {{"    def area(self):\n        raise NotImplementedError\n", "    def surface(self):\n        raise NotImplementedError\n"},
             {"    def area(self):\n        return math.pi", "    def surface(self):\n        return math.pi"}},
            {{file_end, std::string(file_end) + square}}),
      joined("py/super-call-added-vs-body-edited", Topic::Kept, "shapes.py", py_shapes,
             {{"        return math.pi * self.r ** 2\n", "        return round(math.pi * self.r ** 2, 6)\n"}},
             {{"        self.name = name\n", "        self.name = name\n        self.tags = []\n"}}),
  };
}

// The text mixes module-level state with a closure. counter is reached through global and count
// through nonlocal, so renaming either one means changing the declaration, the increment and the
// return together.
const std::string py_config = t(R"--(
import os

MAX_RETRIES = 3
TIMEOUT = 10

DEFAULTS = {
    "host": "localhost",
    "port": 8080,
}

_cache = {}
counter = 0


def get(key):
    return os.environ.get(key.upper(), DEFAULTS[key])


def bump():
    global counter
    counter += 1
    return counter


def make_counter():
    count = 0

    def inc():
        nonlocal count
        count += 1
        return count

    return inc
)--");

// Order matters for some additions at module level, because Python runs these statements from top
// to bottom. Two new constants can stand in either order, but two statements that assign the same
// name or key cannot, since the later one decides the value.
std::vector<MergeScenario> module_edits() {
  // The same place takes both a pair of different keys, debug and workers, and a pair that sets
  // debug to False and to True. A dict literal with a repeated key raises no error in Python and
  // keeps the last value.
  const std::string_view port = "    \"port\": 8080,\n";
  // Statements added here run after TIMEOUT has its value of 10, so they may read it as well as
  // replace it.
  const std::string_view timeout = "TIMEOUT = 10\n";
  // For the two statements that rebind TIMEOUT, take an environment value of 30: reading it first
  // and doubling gives 60, doubling first and then reading gives 30. In the global rename, the
  // added reset would not fail but would create a separate counter and leave hits untouched. The
  // renamed closure variable differs: a leftover use of count raises NameError when inc runs. The
  // step parameter defaults to 1, so existing calls to make_counter count as before.
  return {
      added_after("py/config-keys-added-by-both", "config.py", py_config, port, "    \"debug\": False,\n",
                  "    \"workers\": 4,\n"),
      added_clash("py/config-same-key-added-twice", "config.py", py_config, port, "    \"debug\": False,\n",
                  "    \"debug\": True,\n"),
      clash("py/constant-changed-by-both", "config.py", py_config, {{"MAX_RETRIES = 3\n", "MAX_RETRIES = 5\n"}},
            {{"MAX_RETRIES = 3\n", "MAX_RETRIES = 1\n"}}),
      added_after("py/constants-added-by-both", "config.py", py_config, timeout, "CONNECT_TIMEOUT = 2\n",
                  "POOL_SIZE = 8\n"),
      added_clash("py/same-constant-added-twice", "config.py", py_config, timeout, "BACKOFF = 1.5\n", "BACKOFF = 2\n"),
      added_clash("py/module-statement-rebinds-other-sides-name", "config.py", py_config, timeout,
                  "TIMEOUT = int(os.environ.get(\"TIMEOUT\", TIMEOUT))\n", "TIMEOUT = TIMEOUT * 2\n"),
      added_clash("py/same-key-stored-twice-at-top-level", "config.py", py_config, "_cache = {}\n",
                  "DEFAULTS[\"port\"] = 9090\n", "DEFAULTS[\"port\"] = 80\n"),
      added_after("py/module-calls-added-by-both", "config.py", py_config, "_cache = {}\n",
                  "os.makedirs(\"/tmp/app\", exist_ok=True)\n", "DEFAULTS.setdefault(\"retries\", MAX_RETRIES)\n"),
      clash("py/global-renamed-vs-new-use", "config.py", py_config,
            {{"counter = 0\n", "hits = 0\n"}, {"    global counter\n    counter += 1\n    return counter\n",
                                               "    global hits\n    hits += 1\n    return hits\n"}},
            {{"    return inc\n", "    return inc\n\n\ndef reset():\n    global counter\n    counter = 0\n"}}),
      joined("py/closure-inner-edited-vs-outer-param", Topic::Kept, "config.py", py_config,
             {{"        count += 1\n        return count\n", "        count += step\n        return count\n"},
              {"def make_counter():\n", "def make_counter(step=1):\n"}},
             {{"    count = 0\n", "    count = 0\n    _cache[\"counter\"] = True\n"}}),
      clash("py/closure-variable-renamed-vs-line-added", "config.py", py_config,
            {{"    count = 0\n\n    def inc():\n        nonlocal count\n        count += 1\n        return count\n",
              "    n = 0\n\n    def inc():\n        nonlocal n\n        n += 1\n        return n\n"}},
            {{"        count += 1\n", "        count += 1\n        _cache[\"last\"] = count\n"}}),
  };
}

// The regular expression contains a closing parenthesis directly followed by a double quote, which
// would end a plain R"( literal early. The -- delimiter prevents that and has to stay. Edits that
// quote this line use ordinary literals, so there each backslash is doubled.
const std::string py_flow = t(R"--(
import re
import threading

_lock = threading.Lock()


def parse(line):
    m = re.match(r"(\w+)=(\d+)", line)
    if m:
        return m.group(1), int(m.group(2))
    return None


def handle(event):
    match event:
        case {"type": "click", "x": x}:
            return f"click {x}"
        case {"type": "key"}:
            return "key"
        case _:
            return "unknown"


def read_lines(path):
    out = []
    with open(path) as f:
        for line in f:
            out.append(line.strip())
    return out


def update(state, key, value):
    state[key] = value
    state["version"] += 1
)--");

// These entries change control flow and not just single values: branches of a match, a function
// turned into a generator, and statements moved into a with block. In the last two, lines are also
// re-indented or rewritten, so one side replaces the whole affected block.
std::vector<MergeScenario> flow_edits() {
  // New branches go after this one and before the wildcard. Python refuses to compile a match in
  // which an unguarded case _ is followed by further cases, so the insertion point matters.
  const std::string_view key_case = "        case {\"type\": \"key\"}:\n            return \"key\"\n";
  // The last line of update is also the end of the file, so a new top-level function can be
  // appended here.
  const std::string_view file_end = "    state[\"version\"] += 1\n";
  // Of two branches with the same scroll pattern only the first would ever run, so their order
  // would choose between "scroll" and "wheel". Once read_lines yields its lines, the added
  // count_lines fails with TypeError, because a generator has no length. The walrus edit joins two
  // lines into one but keeps the indentation of the branch, so the return lines stay unchanged.
  // The lock edit re-indents both statements, while the other side's assert goes directly above
  // them and stays outside the lock.
  return {
      added_after("py/match-cases-added-by-both", "flow.py", py_flow, key_case,
                  "        case {\"type\": \"scroll\", \"dy\": dy}:\n            return f\"scroll {dy}\"\n",
                  "        case {\"type\": \"focus\"}:\n            return \"focus\"\n"),
      added_clash("py/match-same-pattern-added-twice", "flow.py", py_flow, key_case,
                  "        case {\"type\": \"scroll\"}:\n            return \"scroll\"\n",
                  "        case {\"type\": \"scroll\"}:\n            return \"wheel\"\n"),
      joined("py/walrus-rewrite-vs-return-edited", Topic::Kept, "flow.py", py_flow,
             {{"    m = re.match(r\"(\\w+)=(\\d+)\", line)\n    if m:\n", "    if m := re.match(r\"(\\w+)=(\\d+)\", line):\n"}},
             {{"    return None\n", "    return (line, 0)\n"}}),
      clash("py/function-made-generator-vs-new-caller", "flow.py", py_flow,
            {{"    out = []\n    with open(path) as f:\n        for line in f:\n            out.append(line.strip())\n    return out\n",
              "    with open(path) as f:\n        for line in f:\n            yield line.strip()\n"}},
            {{file_end, std::string(file_end) + "\n\ndef count_lines(path):\n    return len(read_lines(path))\n"}}),
      joined("py/with-lock-wrapped-vs-line-added", Topic::Kept, "flow.py", py_flow,
             {{"    state[key] = value\n    state[\"version\"] += 1\n",
               "    with _lock:\n        state[key] = value\n        state[\"version\"] += 1\n"}},
             {{"def update(state, key, value):\n", "def update(state, key, value):\n    assert key != \"version\"\n"}}),
      joined("py/fstring-edited-vs-case-added", Topic::Kept, "flow.py", py_flow,
             {{"            return f\"click {x}\"\n", "            return f\"click at {x!r}\"\n"}},
             {{"        case _:\n", "        case {\"type\": \"tap\"}:\n            return \"tap\"\n        case _:\n"}}),
  };
}

// The three functions are separate blocks that call each other by name at run time, so their order
// in the file does not affect behaviour. This is what allows main to move to the end.
const std::string py_moved = t(R"--(
def main(args):
    data = load(args.path)
    report(data)


def load(path):
    with open(path) as f:
        return f.read().splitlines()


def report(data):
    for row in data:
        print(row)
)--");

// The entries are written as plain aggregates because one side reorders whole functions, which is
// easier to give as a complete text than as replacements. Base, first side and second side come in
// that order, followed by a list of expected results.
std::vector<MergeScenario> moved_edits() {
  // Apart from the order of the functions this must match py_moved line for line. A stray
  // difference would count as an additional edit by the moving side and change what the scenario
  // tests.
  const std::string moved = t(R"--(
def load(path):
    with open(path) as f:
        return f.read().splitlines()


def report(data):
    for row in data:
        print(row)


def main(args):
    data = load(args.path)
    report(data)
)--");
  // The expected result is derived by applying the other side's edit to the moved text, so it
  // holds the new order and the new print call.
  const std::string moved_edited = edit(moved, {{"        print(row)\n", "        print(row, flush=True)\n"}});
  // The first entry edits report, which keeps its position after load, and the second edits main,
  // the function that changes place. Together they cover an edit beside the move and an edit
  // inside it. In the second, the added return 0 has to travel with main to the end of the file
  // and must not remain at the old position.
  return {
      {"py/function-moved-vs-edited-inside", Topic::Kept, "run.py", py_moved, moved,
       edit(py_moved, {{"        print(row)\n", "        print(row, flush=True)\n"}}), {moved_edited}},
      {"py/function-moved-vs-line-added-to-it", Topic::Kept, "run.py", py_moved, moved,
       edit(py_moved, {{"    report(data)\n", "    report(data)\n    return 0\n"}}),
       {edit(moved, {{"    report(data)\n", "    report(data)\n    return 0\n"}})}},
  };
}

// query appears in the fetch call and in the dependency list, and an edit that adds an input must
// change both, or the effect would not run again when that input changes. onSelect links the
// component to its use in Panel.
const std::string jsx_list = t(R"--(
import { useEffect, useState } from "react";

export function UserList({ query, onSelect }) {
  const [users, setUsers] = useState([]);

  useEffect(() => {
    fetchUsers(query).then(setUsers);
  }, [query]);

  return (
    <ul>
      {users.map((u) => (
        <li key={u.id} onClick={() => onSelect(u)}>
          {u.name}
        </li>
      ))}
    </ul>
  );
}

export function Panel() {
  return <UserList query="" onSelect={console.log} />;
}
)--");

// Props connect components by name alone, with no error in plain JavaScript when a name is wrong.
// After onSelect becomes onPick, an added Admin that still passes onSelect would render normally
// and fail only on a click, when the undefined onPick is called.
std::vector<MergeScenario> react_edits() {
  // Hooks must run in the same order on every render, so new useState calls belong here at the top
  // level of the component, outside any condition. Either order of two new ones satisfies this.
  const std::string_view state = "  const [users, setUsers] = useState([]);\n";
  // The first entry changes the function header and the other side adds a line after the state
  // hook just below it, so the edits touch neighbouring lines without overlapping. When both sides
  // rewrite the same fetch call and dependency list, one with page and one with sort, they do
  // overlap. The cleanup edit sets live to false before the next effect runs, so a late response
  // to an old query no longer updates the list.
  return {
      joined("jsx/effect-deps-vs-state-added", Topic::Kept, "users.jsx", jsx_list,
             {{"export function UserList({ query, onSelect }) {\n", "export function UserList({ query, limit, onSelect }) {\n"},
              {"    fetchUsers(query).then(setUsers);\n  }, [query]);\n", "    fetchUsers(query, limit).then(setUsers);\n  }, [query, limit]);\n"}},
             {{state, std::string(state) + "  const [open, setOpen] = useState(false);\n"}}),
      clash("jsx/effect-deps-edited-by-both", "users.jsx", jsx_list,
            {{"    fetchUsers(query).then(setUsers);\n  }, [query]);\n", "    fetchUsers(query, page).then(setUsers);\n  }, [query, page]);\n"}},
            {{"    fetchUsers(query).then(setUsers);\n  }, [query]);\n", "    fetchUsers(query, sort).then(setUsers);\n  }, [query, sort]);\n"}}),
      added_after("jsx/state-hooks-added-by-both", "users.jsx", jsx_list, state,
                  "  const [error, setError] = useState(null);\n", "  const [loading, setLoading] = useState(false);\n"),
      clash("jsx/prop-renamed-vs-new-use", "users.jsx", jsx_list,
            {{"export function UserList({ query, onSelect }) {\n", "export function UserList({ query, onPick }) {\n"},
             {"onClick={() => onSelect(u)}", "onClick={() => onPick(u)}"},
             {"<UserList query=\"\" onSelect={console.log} />", "<UserList query=\"\" onPick={console.log} />"}},
            {{"  return <UserList query=\"\" onSelect={console.log} />;\n}\n",
              "  return <UserList query=\"\" onSelect={console.log} />;\n}\n\nexport function Admin() {\n"
              "  return <UserList query=\"admin\" onSelect={alert} />;\n}\n"}}),
      joined("jsx/item-markup-vs-effect-cleanup", Topic::Kept, "users.jsx", jsx_list,
             {{"          {u.name}\n", "          <strong>{u.name}</strong> {u.email}\n"}},
             {{"    fetchUsers(query).then(setUsers);\n", "    let live = true;\n    fetchUsers(query).then((r) => live && setUsers(r));\n    return () => {\n      live = false;\n    };\n"}}),
  };
}

// Each branch returns, so a new case can go before default without falling through into it. The
// initial state supplies the filter value "all" that two of the edits refer to.
const std::string js_reducer = t(R"--(
const initial = { items: [], filter: "all" };

export function reducer(state = initial, action) {
  switch (action.type) {
    case "add":
      return { ...state, items: [...state.items, action.item] };
    case "filter":
      return { ...state, filter: action.filter };
    default:
      return state;
  }
}
)--");

// The last line exports start by name, so renaming the function also requires a change there. The
// route and middleware lines above run when the module is loaded, in the order written.
const std::string js_server = t(R"--(
const express = require("express");
const { loadUser } = require("./users");

const app = express();
app.use(express.json());

app.get("/me", async (req, res) => {
  const user = await loadUser(req.userId);
  res.json({ name: user?.name });
});

function start(port) {
  return app.listen(port);
}

module.exports = { app, start };
)--");

// Two of the base texts are used here, and one entry extends the server text with a refresh
// function to give both sides a promise chain to rewrite. There one side turns the chain into
// await and the other adds a catch to the same line, so the edits overlap.
std::vector<MergeScenario> js_edits() {
  // The anchor covers the label and its return, so that an added case starts after the complete
  // branch. After the label alone, it would separate the label from its return.
  const std::string_view filter_case = "    case \"filter\":\n      return { ...state, filter: action.filter };\n";
  // The closing brace is part of the anchor, which puts appended functions after start and not
  // inside it.
  const std::string_view start_end = "  return app.listen(port);\n}\n";
  // For exports-line-extended-by-both two results are given, with stop before version and with
  // version before stop, because property order does not matter to importers. Two const
  // declarations of log in one scope are a syntax error, so those additions cannot both stay. The
  // ping route is anchored on "});" together with the start of the next function, since "});" and
  // a newline also end the res.json line. The two reset cases differ once a filter is set: with
  // "done", one returns to "all" and the other keeps "done".
  return {
      added_after("js/reducer-cases-added-by-both", "reducer.js", js_reducer, filter_case,
                  "    case \"remove\":\n      return { ...state, items: state.items.filter((i) => i.id !== action.id) };\n",
                  "    case \"clear\":\n      return { ...state, items: [] };\n"),
      added_clash("js/reducer-same-case-added-twice", "reducer.js", js_reducer, filter_case,
                  "    case \"reset\":\n      return initial;\n", "    case \"reset\":\n      return { ...initial, filter: state.filter };\n"),
      joined("js/initial-state-vs-case-edited", Topic::Kept, "reducer.js", js_reducer,
             {{"const initial = { items: [], filter: \"all\" };\n", "const initial = { items: [], filter: \"all\", loading: false };\n"}},
             {{"      return { ...state, filter: action.filter };\n", "      return { ...state, filter: action.filter || \"all\" };\n"}}),
      added_after("js/requires-added-by-both", "server.js", js_server, "const { loadUser } = require(\"./users\");\n",
                  "const cors = require(\"cors\");\n", "const morgan = require(\"morgan\");\n"),
      added_clash("js/same-name-required-twice", "server.js", js_server, "const { loadUser } = require(\"./users\");\n",
                  "const log = require(\"./log\");\n", "const log = require(\"pino\")();\n"),
      joined("js/exports-extended-by-both", Topic::Kept, "server.js", js_server,
             {{start_end, std::string(start_end) + "\nfunction stop(server) {\n  server.close();\n}\n"},
              {"module.exports = { app, start };\n", "module.exports = { app, start, stop };\n"}},
             {{"app.use(express.json());\n", "app.use(express.json());\napp.use(express.urlencoded({ extended: true }));\n"}}),
      {"js/exports-line-extended-by-both", Topic::Kept, "server.js", js_server,
       edit(js_server, {{"module.exports = { app, start };\n", "module.exports = { app, start, stop: () => {} };\n"}}),
       edit(js_server, {{"module.exports = { app, start };\n", "module.exports = { app, start, version: 2 };\n"}}),
       {edit(js_server, {{"module.exports = { app, start };\n", "module.exports = { app, start, stop: () => {}, version: 2 };\n"}}),
        edit(js_server, {{"module.exports = { app, start };\n", "module.exports = { app, start, version: 2, stop: () => {} };\n"}})}},
      clash("js/export-renamed-vs-new-caller", "server.js", js_server,
            {{"function start(port) {\n", "function listen(port) {\n"}, {"module.exports = { app, start };\n", "module.exports = { app, listen };\n"}},
            {{start_end, std::string(start_end) + "\nfunction startDefault() {\n  return start(3000);\n}\n"}}),
      joined("js/optional-chain-vs-route-added", Topic::Kept, "server.js", js_server,
             {{"  res.json({ name: user?.name });\n", "  res.json({ name: user?.name ?? \"anonymous\", email: user?.contact?.email });\n"}},
             {{"});\n\nfunction start", "});\n\napp.get(\"/ping\", (req, res) => res.send(\"pong\"));\n\nfunction start"}}),
      clash("js/then-chain-made-await-vs-catch-added", "server.js",
            js_server + "\nfunction refresh(id) {\n  return loadUser(id).then((u) => u.name);\n}\n",
            {{"function refresh(id) {\n  return loadUser(id).then((u) => u.name);\n",
              "async function refresh(id) {\n  const u = await loadUser(id);\n  return u.name;\n"}},
            {{"  return loadUser(id).then((u) => u.name);\n", "  return loadUser(id).then((u) => u.name).catch(() => null);\n"}}),
      added_after("js/middleware-added-by-both-at-one-place", "server.js", js_server, "app.use(express.json());\n",
                  "app.use(auth);\n", "app.use(rateLimit);\n"),
  };
}

// The component is one nested object literal, so indentation and closing braces decide whether an
// addition becomes a method, a data field or a new section. The anchors therefore often include
// closing braces.
const std::string vue_component = t(R"--(
export default {
  name: "TodoList",
  data() {
    return {
      todos: [],
    };
  },
  methods: {
    add(text) {
      this.todos.push({ text, done: false });
    },
  },
};
)--");

// The entries add at each level of the object: inside data, inside methods, and beside methods as
// whole new sections. A repeated property name in an object literal is legal JavaScript and the
// last one wins, so a method added twice would lose one version without any error.
std::vector<MergeScenario> vue_edits() {
  // The anchor ends with the brace and comma that close add, so a new method becomes its neighbour
  // within methods.
  const std::string_view add_end = "      this.todos.push({ text, done: false });\n    },\n";
  // The section entry puts computed before methods and watch after it. The watch anchor takes in
  // the closing braces of add, methods and the export, because the shorter pieces also occur
  // elsewhere. The two toggle versions agree for an item that is not done but differ for one that
  // is: the first sets it back to false, the second leaves it true.
  return {
      added_after("js/component-methods-added-by-both", "todo.js", vue_component, add_end,
                  "    remove(i) {\n      this.todos.splice(i, 1);\n    },\n",
                  "    clear() {\n      this.todos = [];\n    },\n"),
      added_after("js/component-data-added-by-both", "todo.js", vue_component, "      todos: [],\n",
                  "      filter: \"all\",\n", "      editing: null,\n"),
      joined("js/component-sections-added-by-both", Topic::Kept, "todo.js", vue_component,
             {{"  methods: {\n", "  computed: {\n    left() {\n      return this.todos.filter((t) => !t.done).length;\n    },\n  },\n  methods: {\n"}},
             {{"    },\n  },\n};\n", "    },\n  },\n  watch: {\n    todos() {\n      localStorage.todos = JSON.stringify(this.todos);\n    },\n  },\n};\n"}}),
      added_clash("js/component-same-method-added-twice", "todo.js", vue_component, add_end,
                  "    toggle(i) {\n      this.todos[i].done = !this.todos[i].done;\n    },\n",
                  "    toggle(i) {\n      this.todos[i].done = true;\n    },\n"),
  };
}

// Overload signatures of find must stand directly before the implementation with nothing in
// between. Edits near them go either before the first signature or after the last one, never
// between unrelated code and the body.
const std::string ts_repo = t(R"--(
export enum Status {
  Active = "active",
  Banned = "banned",
}

export abstract class Repo<T extends { id: string }> {
  protected items = new Map<string, T>();

  abstract validate(item: T): boolean;

  save(item: T): void {
    if (this.validate(item)) this.items.set(item.id, item);
  }
}

export function find(id: number): string;
export function find(id: string): string;
export function find(id: number | string): string {
  return String(id);
}

export namespace Codes {
  export const OK = 200;
}
)--");

// The last line names its export, while the two above forward everything their modules export. The
// additions go after the second of these, so they come before the named one.
const std::string ts_index = t(R"--(
export * from "./user";
export * from "./order";
export { default as Client } from "./client";
)--");

// In many of these entries the result would be rejected by the type checker and not at run time. A
// new abstract member obliges each concrete subclass to implement it, while a new concrete member
// is simply inherited, so the same added subclass conflicts with the first and combines with the
// second.
std::vector<MergeScenario> ts_edits() {
  // The anchor runs through the closing brace of Repo. Appending after it gives a new top-level
  // class, while replacing it with text that repeats the lines and puts a method before the last
  // brace extends Repo itself.
  const std::string_view repo_end = "    if (this.validate(item)) this.items.set(item.id, item);\n  }\n}\n";
  // Members added here stay inside the namespace and can use OK without a prefix, which the
  // label(OK) edit does.
  const std::string_view ns_ok = "  export const OK = 200;\n";
  // The subclass starts with a newline so that it can be appended directly after Repo with a blank
  // line between. Where it is placed before the overloads of find instead, substr(1) drops that
  // newline, as the text already has a blank line there. It implements validate and nothing else,
  // which is what makes a further abstract member conflict.
  const std::string user_repo = "\nexport class UserRepo extends Repo<{ id: string; name: string }> {\n"
                                "  validate(item: { id: string; name: string }): boolean {\n    return item.name.length > 0;\n  }\n}\n";
  // When label changes its parameter from number to string, the added label(OK) passes the number
  // 200 and no longer type-checks. The generic constraint gains only an optional version, so types
  // with just an id still satisfy it. Two exports of Money from different modules give one name
  // two sources, whereas two export * lines for different modules can stand side by side.
  return {
      added_after("ts/enum-members-added-by-both", "repo.ts", ts_repo, "  Banned = \"banned\",\n", "  Pending = \"pending\",\n",
                  "  Deleted = \"deleted\",\n"),
      added_clash("ts/enum-same-member-added-twice", "repo.ts", ts_repo, "  Banned = \"banned\",\n", "  Locked = \"locked\",\n",
                  "  Locked = \"frozen\",\n"),
      clash("ts/abstract-member-added-vs-new-subclass", "repo.ts", ts_repo,
            {{"  abstract validate(item: T): boolean;\n", "  abstract validate(item: T): boolean;\n  abstract describe(item: T): string;\n"}},
            {{repo_end, std::string(repo_end) + user_repo}}),
      joined("ts/concrete-member-added-vs-new-subclass", Topic::Kept, "repo.ts", ts_repo,
             {{repo_end, "    if (this.validate(item)) this.items.set(item.id, item);\n  }\n\n  get(id: string): T | undefined {\n"
                         "    return this.items.get(id);\n  }\n}\n"}},
             {{"export function find(id: number): string;\n", user_repo.substr(1) + "\nexport function find(id: number): string;\n"}}),
      added_after("ts/class-fields-added-by-both", "repo.ts", ts_repo, "  protected items = new Map<string, T>();\n",
                  "  protected readonly createdAt = Date.now();\n", "  private hits = 0;\n"),
      added_after("ts/overloads-added-by-both", "repo.ts", ts_repo, "export function find(id: string): string;\n",
                  "export function find(id: bigint): string;\n", "export function find(id: symbol): string;\n"),
      clash("ts/parameter-type-changed-vs-new-caller", "repo.ts", ts_repo + "\nexport function label(code: number): string {\n  return `#${code}`;\n}\n",
            {{"export function label(code: number): string {\n", "export function label(code: string): string {\n"}},
            {{ns_ok, std::string(ns_ok) + "  export const okLabel = label(OK);\n"}}),
      added_after("ts/namespace-members-added-by-both", "repo.ts", ts_repo, ns_ok, "  export const NOT_FOUND = 404;\n",
                  "  export const CREATED = 201;\n"),
      added_clash("ts/namespace-same-member-added-twice", "repo.ts", ts_repo, ns_ok, "  export const TEAPOT = 418;\n",
                  "  export const TEAPOT = \"418\";\n"),
      joined("ts/generic-constraint-vs-method-added", Topic::Kept, "repo.ts", ts_repo,
             {{"export abstract class Repo<T extends { id: string }> {\n", "export abstract class Repo<T extends { id: string; version?: number }> {\n"}},
             {{repo_end, "    if (this.validate(item)) this.items.set(item.id, item);\n  }\n\n  count(): number {\n    return this.items.size;\n  }\n}\n"}}),
      added_after("ts/barrel-reexports-added-by-both", "index.ts", ts_index, "export * from \"./order\";\n",
                  "export * from \"./invoice\";\n", "export * from \"./payment\";\n"),
      added_clash("ts/barrel-same-name-from-two-modules", "index.ts", ts_index, "export * from \"./order\";\n",
                  "export { Money } from \"./money\";\n", "export { Money } from \"./currency\";\n"),
  };
}

// Declaring url as private readonly in the constructor's parameter list also makes it a field,
// which is why get can read this.url. Adding such a parameter changes the class and each call of
// new Service together.
const std::string ts_svc = t(R"--(
export class Service {
  constructor(private readonly url: string) {}

  async get(path: string): Promise<unknown> {
    const res = await fetch(this.url + path);
    return res.json();
  }
}

export function makeService(): Service {
  return new Service("/api");
}
)--");

// The two constructor entries use the same new caller, new Service("/admin"). With a required
// token that call lacks an argument; with a default of an empty string it remains valid, so only
// the first is listed as a clash.
std::vector<MergeScenario> ts_class_edits() {
  // The closing brace of makeService is included so that appended exports start at the top level.
  const std::string_view file_end = "  return new Service(\"/api\");\n}\n";
  // Awaiting a plain string is allowed, so after get is made synchronous the added ping would
  // still compile, but would give "/api/ping" for the service from makeService and not a parsed
  // response. In the last entry makeService moves above Service by one insertion and one removal.
  // The removal pattern begins with the closing brace of the class, so it fits only the copy at
  // the end and not the one just inserted at the top.
  return {
      clash("ts/constructor-param-vs-new-instantiation", "svc.ts", ts_svc,
            {{"  constructor(private readonly url: string) {}\n", "  constructor(private readonly url: string, private readonly token: string) {}\n"},
             {"  return new Service(\"/api\");\n", "  return new Service(\"/api\", \"\");\n"}},
            {{file_end, std::string(file_end) + "\nexport const admin = new Service(\"/admin\");\n"}}),
      joined("ts/constructor-optional-param-vs-new-instantiation", Topic::Kept, "svc.ts", ts_svc,
             {{"  constructor(private readonly url: string) {}\n", "  constructor(private readonly url: string, private readonly token = \"\") {}\n"}},
             {{file_end, std::string(file_end) + "\nexport const admin = new Service(\"/admin\");\n"}}),
      clash("ts/method-made-sync-vs-new-awaiting-caller", "svc.ts", ts_svc,
            {{"  async get(path: string): Promise<unknown> {\n    const res = await fetch(this.url + path);\n    return res.json();\n",
              "  get(path: string): string {\n    return this.url + path;\n"}},
            {{file_end, std::string(file_end) + "\nexport async function ping(s: Service): Promise<unknown> {\n  return (await s.get(\"/ping\")) as unknown;\n}\n"}}),
      {"ts/method-moved-vs-edited-inside", Topic::Kept, "svc.ts", ts_svc,
       edit(ts_svc, {{"export class Service {\n", "export function makeService(): Service {\n  return new Service(\"/api\");\n}\n\nexport class Service {\n"},
                     {"}\n\nexport function makeService(): Service {\n  return new Service(\"/api\");\n}\n", "}\n"}}),
       edit(ts_svc, {{"    return res.json();\n", "    if (!res.ok) throw new Error(String(res.status));\n    return res.json();\n"}}),
       {edit(ts_svc, {{"export class Service {\n", "export function makeService(): Service {\n  return new Service(\"/api\");\n}\n\nexport class Service {\n"},
                      {"}\n\nexport function makeService(): Service {\n  return new Service(\"/api\");\n}\n", "}\n"},
                      {"    return res.json();\n", "    if (!res.ok) throw new Error(String(res.status));\n    return res.json();\n"}})}},
  };
}

// load is called with only a path in load_all, so the default for mode is already relied on within
// the text. Any change that makes a parameter required has to update this call as well.
const std::string py_calls = t(R"--(
def load(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def load_all(paths):
    return [load(p) for p in paths]
)--");

// Added calls that unpack arguments hide how many are passed, so a comparison of the visible
// arguments with the new signature cannot settle whether they fit. These entries check that such
// calls are still treated as affected when the parameters of load change.
std::vector<MergeScenario> call_edits() {
  // The anchor is the whole body of load_all. Several entries rewrite this line on one side while
  // the other appends a function after it.
  const std::string_view file_end = "    return [load(p) for p in paths]\n";
  // In load(*args, **opts) the new keyword encoding may or may not be among opts, and the pair is
  // listed as a clash. load(*[path, "rb"]) passes two positional values, one too many once mode is
  // gone. In the multi-line header, strict follows the bare star on a line of its own and has no
  // default, so load(path) fails although the def line itself shows no parameter. A new
  // encoding=None matches the default of open, so existing calls behave as before.
  return {
      clash("py/param-made-required-vs-star-call", "io.py", py_calls,
            {{"def load(path, mode=\"r\"):\n", "def load(path, mode=\"r\", *, encoding):\n"},
             {"    with open(path, mode) as f:\n", "    with open(path, mode, encoding=encoding) as f:\n"},
             {"    return [load(p) for p in paths]\n", "    return [load(p, encoding=\"utf-8\") for p in paths]\n"}},
            {{file_end, std::string(file_end) + "\n\ndef load_with(args, opts):\n    return load(*args, **opts)\n"}}),
      clash("py/param-removed-vs-star-call", "io.py", py_calls,
            {{"def load(path, mode=\"r\"):\n    with open(path, mode) as f:\n", "def load(path):\n    with open(path) as f:\n"}},
            {{file_end, std::string(file_end) + "\n\ndef load_bytes(path):\n    return load(*[path, \"rb\"])\n"}}),
      clash("py/multiline-header-param-vs-new-call", "io.py", py_calls,
            {{"def load(path, mode=\"r\"):\n", "def load(\n    path,\n    mode=\"r\",\n    *,\n    strict,\n):\n"},
             {"    return [load(p) for p in paths]\n", "    return [load(p, strict=True) for p in paths]\n"}},
            {{file_end, std::string(file_end) + "\n\ndef load_one(path):\n    return load(path)\n"}}),
      joined("py/comprehension-edited-vs-default-param", Topic::Kept, "io.py", py_calls,
             {{"    return [load(p) for p in paths]\n", "    return {p: load(p) for p in paths if p}\n"}},
             {{"def load(path, mode=\"r\"):\n", "def load(path, mode=\"r\", encoding=None):\n"},
              {"    with open(path, mode) as f:\n", "    with open(path, mode, encoding=encoding) as f:\n"}}),
  };
}

// Handler derives from abc.ABC but has no abstract method yet, so it and its subclasses can be
// instantiated. This changes as soon as one side marks handle as abstract. The logging call is
// spread over several lines so that its arguments can be edited one by one.
const std::string py_boot = t(R"--(
import abc
import logging

logging.basicConfig(
    level=logging.INFO,
    format="%(message)s",
)


class Handler(abc.ABC):
    def __init__(self, name):
        self.name = name

    def handle(self, event):
        return None
)--");

// The base constructor takes a single name, and the export line stands last. A new class must
// therefore go before that line and be added to it.
const std::string js_shapes = t(R"--(
class Shape {
  constructor(name) {
    this.name = name;
  }
}

module.exports = { Shape };
)--");

// The entries cover both languages because they fail differently. Python raises TypeError for a
// missing constructor argument, while JavaScript passes undefined and carries on, so Square would
// be created with an undefined colour.
std::vector<MergeScenario> subclass_edits() {
  // This line ends both handle and the file. One entry inserts a logging call before it on one
  // side and a subclass after it on the other, so the two edits meet at the same unchanged line.
  const std::string_view boot_end = "        return None\n";
  // The new class is placed before this line by replacing it with the class followed by a longer
  // export list, which keeps the export at the end.
  const std::string_view shapes_end = "module.exports = { Shape };\n";
  // Quiet defines only a constructor, so once handle is abstract, creating a Quiet raises
  // TypeError. Loud forwards its keywords with **kw, which means that a missing level shows up
  // only when an instance is created. Of the logging entries, the first changes level and adds
  // force after format, two separate arguments, while the second gives level two different values,
  // DEBUG and WARNING.
  return {
      joined("py/top-level-call-arguments-edited-apart", Topic::Kept, "boot.py", py_boot,
             {{"    level=logging.INFO,\n", "    level=logging.DEBUG,\n"}},
             {{"    format=\"%(message)s\",\n)\n", "    format=\"%(message)s\",\n    force=True,\n)\n"}}),
      clash("py/top-level-call-argument-rewritten-by-both", "boot.py", py_boot,
            {{"    level=logging.INFO,\n", "    level=logging.DEBUG,\n"}},
            {{"    level=logging.INFO,\n", "    level=logging.WARNING,\n"}}),
      clash("py/method-made-abstract-vs-new-subclass", "boot.py", py_boot,
            {{"    def handle(self, event):\n", "    @abc.abstractmethod\n    def handle(self, event):\n"}},
            {{boot_end, std::string(boot_end) + "\n\nclass Quiet(Handler):\n    def __init__(self):\n        super().__init__(\"quiet\")\n"}}),
      clash("py/base-init-param-vs-subclass-passing-keywords", "boot.py", py_boot,
            {{"    def __init__(self, name):\n        self.name = name\n",
              "    def __init__(self, name, *, level):\n        self.name = name\n        self.level = level\n"}},
            {{boot_end, std::string(boot_end) + "\n\nclass Loud(Handler):\n    def __init__(self, **kw):\n        super().__init__(**kw)\n"}}),
      joined("py/method-edited-vs-subclass-added", Topic::Kept, "boot.py", py_boot,
             {{"        return None\n", "        logging.info(\"%s: %s\", self.name, event)\n        return None\n"}},
             {{boot_end, std::string(boot_end) + "\n\nclass Quiet(Handler):\n    def __init__(self):\n        super().__init__(\"quiet\")\n"}}),
      clash("js/base-constructor-param-vs-new-subclass", "shapes.js", js_shapes,
            {{"  constructor(name) {\n    this.name = name;\n", "  constructor(name, colour) {\n    this.name = name;\n    this.colour = colour;\n"}},
            {{shapes_end, "class Square extends Shape {\n  constructor(side) {\n    super(\"square\");\n    this.side = side;\n  }\n}\n\n"
                          "module.exports = { Shape, Square };\n"}}),
  };
}

}  // namespace

// Builds the complete list anew on each call and returns it by value, so callers may change their
// copy without affecting later calls. Scenarios keep the order of the groups below and, within a
// group, the order in which they are written.
std::vector<MergeScenario> everyday_module_edits() {
  std::vector<MergeScenario> all;
  // A new group has to be named in this list, otherwise its scenarios never reach the caller. The
  // braces form an initializer_list of function pointers, which works because all the groups take
  // no arguments and return the same type; one with another signature would stop the type from
  // being deduced.
  for (auto part : {django_edits, pytest_edits, typing_edits, class_edits, module_edits, flow_edits, moved_edits, react_edits,
                    js_edits, vue_edits, ts_edits, ts_class_edits, call_edits, subclass_edits}) {
    // The vector returned by part() is a temporary that the range-based for keeps alive until the
    // loop ends. Nobody else refers to it, so its scenarios, with their full source texts, can be
    // moved out and need not be copied a second time. The loop variable must stay a non-const
    // reference for the move to take effect.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing

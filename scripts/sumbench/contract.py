"""What the scripts read is checked against the JSON Schemas of
docs/schemas/ (installed in share/sumbench/schemas/), the one definition of
each file's fields, before any figure is taken from it: a report of
another layout, a reversed interval or a line given twice is refused, named
by its file and field, rather than compared. The scripts need no schema
package of their own: this applies the part of JSON Schema the schemas use
(a keyword it does not know is refused, so that a schema never says more
than is checked), and what a schema cannot say, marked in them: an
interval's low not above its high ("x-ordered") and no two items alike in
some fields ("x-unique-by")."""
import json
import math
import os

from sumbench import version
from sumbench.errors import Failure

# The keywords checked; those beside them only describe.
CHECKED = {"type", "const", "enum", "required", "properties", "additionalProperties", "items",
           "minItems", "maxItems", "minimum", "maximum", "exclusiveMinimum",
           "exclusiveMaximum", "$ref", "anyOf", "allOf", "not", "if", "then", "x-ordered",
           "x-unique-by"}
DESCRIBING = {"$schema", "$id", "$defs", "$comment", "title", "description"}
# How a message names each JSON type.
TYPE_WORDS = {"null": "null", "boolean": "a boolean", "integer": "an integer",
              "number": "a number", "string": "a string", "array": "a list",
              "object": "an object",
              "non-finite": "a number that is not finite"}
_loaded = {}


def schema_folder():
    """docs/schemas/ in the source tree; installed, the schemas beside this
    package (PREFIX/share/sumbench/schemas/)."""
    tree = version.source_tree()
    if tree:
        return os.path.join(tree, "docs", "schemas")
    return os.path.join(os.path.dirname(version.PACKAGE_DIR), "schemas")


def schema(name):
    """The schema `name` (latency, report, ab, comparison), read once."""
    if name not in _loaded:
        path = os.path.join(schema_folder(), f"{name}.schema.json")
        try:
            with open(path, encoding="utf-8") as source:
                _loaded[name] = json.load(source)
        except (OSError, ValueError) as error:
            raise Failure(f"{path}: the schema cannot be read "
                          f"({getattr(error, 'strerror', None) or error}): the installed "
                          "sumbench-tools is incomplete") from None
    return _loaded[name]


class Refused(Exception):
    def __init__(self, path, message):
        super().__init__(message)
        self.path, self.message = path, message


def json_type(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        if isinstance(value, float) and not math.isfinite(value):
            return "non-finite"
        return "integer" if isinstance(value, int) or value.is_integer() else "number"
    return {str: "string", list: "array", dict: "object"}.get(type(value), type(value).__name__)


def is_type(value, wanted):
    found = json_type(value)
    return found == wanted or (wanted == "number" and found == "integer")


def field(path):
    text = ""
    for part in path:
        text += f"[{part}]" if isinstance(part, int) else (f".{part}" if text else part)
    return text or "the document"


def shown(value):
    text = json.dumps(value)
    return text if len(text) <= 40 else text[:37] + "..."


class Checker:
    """Applies a schema's rules to a document, raising Refused at the first
    field that breaks one, in the document's order."""

    def resolve(self, reference, name):
        """The schema a $ref names: "#/$defs/x" in the same file, or
        "other.schema.json#/$defs/x"."""
        file, _, pointer = reference.partition("#")
        if file:
            name = file[:-len(".schema.json")] if file.endswith(".schema.json") else file
        target = schema(name)
        for part in [p for p in pointer.split("/") if p]:
            target = target[part]
        return target, name

    def check(self, value, rule, path, name):
        unknown = set(rule) - CHECKED - DESCRIBING
        if unknown:
            raise Failure(f"{name}.schema.json: {', '.join(sorted(unknown))}: not checked by "
                          "the scripts (contract.py)")
        if "$ref" in rule:
            target, in_file = self.resolve(rule["$ref"], name)
            self.check(value, target, path, in_file)
        if "type" in rule:
            wanted = rule["type"] if isinstance(rule["type"], list) else [rule["type"]]
            if not any(is_type(value, one) for one in wanted):
                raise Refused(path, f"is {TYPE_WORDS.get(json_type(value), json_type(value))}, "
                              f"not {' or '.join(TYPE_WORDS[one] for one in wanted)}")
        if "const" in rule and not same(value, rule["const"]):
            raise Refused(path, f"is {shown(value)}, where {shown(rule['const'])} is read")
        if "enum" in rule and not any(same(value, one) for one in rule["enum"]):
            raise Refused(path, f"is {shown(value)}, none of "
                          f"{', '.join(shown(one) for one in rule['enum'])}")
        if isinstance(value, dict):
            self.check_object(value, rule, path, name)
        if isinstance(value, list):
            self.check_array(value, rule, path, name)
        if json_type(value) in ("integer", "number"):
            self.check_bounds(value, rule, path)
        for part in rule.get("allOf", []):
            self.check(value, part, path, name)
        if "anyOf" in rule:
            self.any_of(value, rule["anyOf"], path, name)
        if "not" in rule and self.holds(value, rule["not"], path, name):
            raise Refused(path, "has what it may not have here")
        if "if" in rule and self.holds(value, rule["if"], path, name):
            self.check(value, rule.get("then", {}), path, name)

    def holds(self, value, rule, path, name):
        try:
            self.check(value, rule, path, name)
        except Refused:
            return False
        return True

    def any_of(self, value, choices, path, name):
        """The first refusal of the choice whose type the value has, where
        none holds: the one that says what is wrong with it."""
        refusals = []
        for choice in choices:
            try:
                self.check(value, choice, path, name)
                return
            except Refused as refused:
                refusals.append(refused)
        for choice, refused in zip(choices, refusals):
            target = self.resolve(choice["$ref"], name)[0] if "$ref" in choice else choice
            wanted = target.get("type")
            wanted = wanted if isinstance(wanted, list) else [wanted]
            if any(one and is_type(value, one) for one in wanted):
                raise refused
        raise refusals[-1]

    def check_object(self, value, rule, path, name):
        # What is there first, in its order: a file of another layout is
        # told by its "format", not by the first field it lacks.
        properties = rule.get("properties", {})
        for key, item in value.items():
            if key in properties:
                self.check(item, properties[key], path + [key], name)
            elif "additionalProperties" in rule:
                self.check(item, rule["additionalProperties"], path + [key], name)
        for key in rule.get("required", []):
            if key not in value:
                raise Refused(path + [key], "missing")

    def check_array(self, value, rule, path, name):
        if len(value) < rule.get("minItems", 0):
            raise Refused(path, f"has {len(value)} items, fewer than {rule['minItems']}")
        if "maxItems" in rule and len(value) > rule["maxItems"]:
            raise Refused(path, f"has {len(value)} items, more than {rule['maxItems']}")
        for index, item in enumerate(value):
            if "items" in rule:
                self.check(item, rule["items"], path + [index], name)
        if rule.get("x-ordered") and len(value) == 2 and value[0] > value[1]:
            raise Refused(path, "the interval's low lies above its high")
        if "x-unique-by" in rule:
            seen = {}
            for index, item in enumerate(value):
                if not isinstance(item, dict):
                    continue
                key = json.dumps([item.get(part) for part in rule["x-unique-by"]])
                if key in seen:
                    said = ", ".join(f"{part} {shown(item.get(part))}"
                                     for part in rule["x-unique-by"])
                    raise Refused(path + [index], f"the same line as {field(path + [seen[key]])}"
                                  f" ({said})")
                seen[key] = index

    @staticmethod
    def check_bounds(value, rule, path):
        for keyword, beyond, words in (
                ("minimum", lambda v, b: v < b, "below"),
                ("exclusiveMinimum", lambda v, b: v <= b, "not above"),
                ("maximum", lambda v, b: v > b, "above"),
                ("exclusiveMaximum", lambda v, b: v >= b, "not below")):
            if keyword in rule and beyond(value, rule[keyword]):
                raise Refused(path, f"is {shown(value)}, {words} {rule[keyword]}")


def same(value, expected):
    """Equal as JSON has it: 2.0 is 2, true is not 1."""
    numbers = ("integer", "number")
    if json_type(value) in numbers and json_type(expected) in numbers:
        return value == expected
    return json_type(value) == json_type(expected) and value == expected


def check(document, name, where, definition=None):
    """Refuses `document` (read from `where`, a file or what printed it)
    unless it is what schema `name` (or its definition `definition`)
    describes: a Failure naming `where`, the field and what is wrong."""
    rule = schema(name) if definition is None else schema(name)["$defs"][definition]
    try:
        Checker().check(document, rule, [], name)
    except Refused as refused:
        raise Failure(f"{where}: {field(refused.path)}: {refused.message}") from None
    return document


def check_latency(view, where, older_allowed=False):
    """A latency view's JSON: this layout, or, where `older_allowed` (the A/B
    sitting's older build), one of a version before "format", the lines it
    is read for."""
    if older_allowed and isinstance(view, dict) and "format" not in view:
        return check(view, "latency", where, "older")
    return check(view, "latency", where)

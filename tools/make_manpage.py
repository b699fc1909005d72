#!/usr/bin/env python3
"""Writes the manual page quolta-desktop.1 and the RPM changelog from the files that
already say the same things, so that none of them can drift from the others:

- the ENVIRONMENT section from the README's table under the heading "Environment variables",
- the FILES section from the README's list under the heading "Files",
- the version and date from the newest entry of packaging/changelog (Debian format),
  which is also turned into the RPM changelog.

Usage: tools/make_manpage.py README.md TEMPLATE CHANGELOG RPM_RELEASE MANPAGE_OUT RPM_CHANGELOG_OUT
"""
import email.utils
import re
import sys

# Typographic characters of the README spelled the way roff spells them.
ROFF_CHARACTERS = {
    "\u2014": "\\(em",
    "\u2013": "\\(en",
    "\u2026": "...",
    "\u2192": "\\(->",
    "\u201c": "\\(lq",
    "\u201d": "\\(rq",
    "\u2018": "\\(oq",
    "\u2019": "\\(cq",
}


def fail(message):
    sys.exit(f"make_manpage: {message}")


def roff_text(text):
    """Escapes plain text for roff: backslashes, hyphens and the typographic characters."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    for character, spelling in ROFF_CHARACTERS.items():
        text = text.replace(character, spelling)
    return text


def roff_inline(markdown):
    """Markdown with `code` spans (shown bold) and **strong** text as one roff line."""
    parts = re.split(r"(`[^`]*`)", markdown)
    out = []
    for part in parts:
        if part.startswith("`") and part.endswith("`") and len(part) >= 2:
            out.append("\\fB" + roff_text(part[1:-1]) + "\\fR")
        else:
            out.append(roff_text(part.replace("**", "")))
    line = "".join(out).strip()
    # A line that starts with a period or an apostrophe would be read as a request.
    return "\\&" + line if line[:1] in (".", "'") else line


def section(readme, title):
    """The lines under the heading TITLE (at any level) up to the next heading."""
    lines = readme.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith("#") and line.lstrip("#").strip() == title]
    if not starts:
        fail(f"the README has no heading {title!r}")
    body = []
    for line in lines[starts[0] + 1:]:
        if line.startswith("#"):
            break
        body.append(line)
    return body


def table_rows(lines):
    """Cells of a Markdown table's body rows (the header and its rule skipped)."""
    rows = [line for line in lines if line.startswith("|")]
    if len(rows) < 3:
        fail("the environment table has no rows")
    cells = []
    for row in rows[2:]:
        # Cells are split at every "|" not escaped with a backslash.
        parts = [cell.strip().replace("\\|", "|") for cell in re.split(r"(?<!\\)\|", row.strip())[1:-1]]
        if len(parts) != 2:
            fail(f"an environment table row does not have two cells: {row}")
        cells.append(parts)
    return cells


def list_items(lines):
    """The items of a Markdown list, each with its continuation lines joined."""
    items = []
    for line in lines:
        if line.startswith("- "):
            items.append(line[2:].strip())
        elif line.startswith("  ") and line.strip() and items:
            items[-1] += " " + line.strip()
    if not items:
        fail("the files list has no items")
    return items


def sentence(markdown):
    """A table cell or list item as a roff sentence: capitalised, ending in a full stop."""
    text = markdown[:1].upper() + markdown[1:]
    if not text.endswith((".", "\u2026")):
        text += "."
    return roff_inline(text)


def environment_section(readme):
    out = []
    for names, effect in table_rows(section(readme, "Environment variables")):
        out += [".TP", roff_inline(names), sentence(effect)]
    return "\n".join(out)


def files_section(readme):
    out = []
    for item in list_items(section(readme, "Files")):
        # "- `file` — what it is" becomes a tagged paragraph; any other item a plain one.
        term, separator, text = item.partition(" \u2014 ")
        if separator:
            out += [".TP", roff_inline(term), sentence(text)]
        else:
            out += [".PP", sentence(item)]
    return "\n".join(out)


def newest_changelog_entry(changelog):
    """(version, date) of the first entry of a Debian changelog."""
    first = re.match(r"(\S+) \(([^)]+)\)", changelog)
    trailer = re.search(r"^ -- (.+?)  (.+)$", changelog, re.MULTILINE)
    if not first or not trailer:
        fail("the changelog does not start with a Debian changelog entry")
    return first.group(2), email.utils.parsedate_to_datetime(trailer.group(2))


def changelog_items(body):
    """The "  * " items of a Debian changelog entry, each with its continuation lines."""
    items = []
    for line in body.splitlines():
        if line.strip().startswith("* "):
            items.append(line.strip()[2:])
        elif line.strip() and items:
            items[-1] += " " + line.strip()
    return items


def rpm_changelog(changelog, release):
    """The Debian changelog's entries as the body of an RPM %changelog; each entry names
    the version-release of the RPM it describes."""
    entries = []
    pattern = re.compile(r"^\S+ \(([^)]+)\)[^\n]*\n(.*?)^ -- (.+?)  (.+?)$", re.MULTILINE | re.DOTALL)
    for version, body, maintainer, date in pattern.findall(changelog):
        when = email.utils.parsedate_to_datetime(date)
        items = changelog_items(body)
        lines = [f"* {when.strftime('%a %b %d %Y')} {maintainer} - {version}-{release}"]
        lines += [f"- {item}" for item in items]
        entries.append("\n".join(lines))
    if not entries:
        fail("the changelog has no entries")
    return "\n\n".join(entries) + "\n"


def main(argv):
    if len(argv) != 7:
        fail(__doc__.strip().splitlines()[-1])
    readme_path, template_path, changelog_path, rpm_release, manpage_path, rpm_changelog_path = argv[1:]
    with open(readme_path, encoding="utf-8") as file:
        readme = file.read()
    with open(template_path, encoding="utf-8") as file:
        template = file.read()
    with open(changelog_path, encoding="utf-8") as file:
        changelog = file.read()
    version, date = newest_changelog_entry(changelog)
    page = (template.replace("@VERSION@", version)
            .replace("@DATE@", date.strftime("%Y-%m-%d"))
            .replace("@ENVIRONMENT@", environment_section(readme))
            .replace("@FILES@", files_section(readme)))
    with open(manpage_path, "w", encoding="utf-8") as file:
        file.write(page)
    with open(rpm_changelog_path, "w", encoding="utf-8") as file:
        file.write(rpm_changelog(changelog, rpm_release))


if __name__ == "__main__":
    main(sys.argv)

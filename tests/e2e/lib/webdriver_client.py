"""A W3C WebDriver client for the end-to-end scenarios, on Debian's python3-selenium.

    webdriver_client.py DRIVER_URL CLIENT_BINARY ORIGIN drive|refused|minimal

Asks WebKitWebDriver at DRIVER_URL for a session on CLIENT_BINARY with plain W3C
capabilities and prints one line per observation ("name: value") for the scenario to check.
  drive    the client was started on ORIGIN/form: type, click, run a script, read the title,
           cookies and a screenshot, follow a link to an outside address, navigate there
           (cancelled: the engine reports no load, so only the page-load timeout ends the
           wait), open a window from the page, navigate, delete
  refused  a session must not be created: prints the driver's error, or that none came
           within 20 s (the driver waits for a program that never offers a session)
  minimal  creates a session, reads the title and deletes the session
Exit status 0 when the steps ran (the scenario judges the values), 1 on an unexpected error.
"""

import struct
import sys
import time

from urllib3.exceptions import ReadTimeoutError

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def say(name, value):
    print(f"{name}: {value}", flush=True)


def capabilities(binary):
    # Plain W3C capabilities: selenium's WebKitGTK options object would add legacy ones
    # (browserName MiniBrowser, platform ANY) that the driver cannot match.
    options = ArgOptions()
    options.set_capability("webkitgtk:browserOptions", {"binary": binary, "args": []})
    return options


def wait_for(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.2)


def drive(session, origin):
    form = origin + "/form"
    wait_for(lambda: session.current_url == form)
    say("start address", session.current_url)
    session.find_element(By.ID, "name").send_keys("Ada")
    session.find_element(By.ID, "greet").click()
    say("greeting", session.find_element(By.ID, "greeting").text)
    say("script", session.execute_script("return document.title + ' ' + (6 * 7);"))
    say("title", session.title)
    for cookie in sorted(session.get_cookies(), key=lambda c: c["name"]):
        say("cookie", f"{cookie['name']}={cookie['value']}")
    png = session.get_screenshot_as_png()
    # The width and height open the IHDR chunk that follows the signature.
    width, height = struct.unpack(">II", png[16:24]) if len(png) >= 24 else (0, 0)
    say("screenshot", f"png={png.startswith(PNG_SIGNATURE)} size={width}x{height} bytes={len(png)}")
    session.find_element(By.ID, "outside").click()
    time.sleep(1)
    say("after outside link", session.current_url)
    session.set_page_load_timeout(5)
    # A navigation no press of the user caused goes to the browser only once the page has
    # asked for no hand-off for 5 s (the link's above was the last); the session's navigation
    # carries no press, so it waits that out.
    time.sleep(6)
    try:
        session.get("https://outside.example/typed")
        say("outside navigation", f"returned on {session.current_url}")
    except TimeoutException:
        say("outside navigation", f"timed out on {session.current_url}")
    session.execute_script("window.open('" + origin + "/app');")
    say("windows", len(session.window_handles))
    session.get(origin + "/app")
    say("navigated", f"{session.current_url} {session.title}")


def main():
    driver_url, binary, origin, scenario = sys.argv[1:5]
    if scenario == "refused":
        RemoteConnection.set_timeout(20)
    try:
        session = webdriver.Remote(command_executor=driver_url, options=capabilities(binary))
    except WebDriverException as error:
        say("no session", error.msg)
        return 0 if scenario == "refused" else 1
    except (ReadTimeoutError, TimeoutError):
        say("no session", "none within 20 s")
        return 0 if scenario == "refused" else 1
    say("session", "created")
    say("browser", f"{session.caps.get('browserName')} {session.caps.get('browserVersion')}")
    try:
        if scenario == "drive":
            drive(session, origin)
        elif scenario == "minimal":
            say("title", session.title)
    except WebDriverException as error:
        say("error", error.msg)
        session.quit()
        return 1
    session.quit()
    say("session", "deleted")
    return 0


if __name__ == "__main__":
    sys.exit(main())

-- A fixture of the tests: the page as it came.
return function(page)
  return page.text
end

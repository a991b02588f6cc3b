# Built-in settings of test and development builds: the local service stand-in on *.localhost
# names, one loopback port. Same shape as production: two apex names, their www hosts, an id host.
set(TARVELLE_WEB_ORIGIN "http://www.ostrel-b.localhost:18765" CACHE STRING "" FORCE)
set(TARVELLE_IDP_BASE_URL "http://id.ostrel-a.localhost:18765" CACHE STRING "" FORCE)
set(TARVELLE_SERVICE_HOSTS "ostrel-a.localhost;ostrel-b.localhost;www.ostrel-a.localhost;www.ostrel-b.localhost;id.ostrel-a.localhost" CACHE STRING "" FORCE)
set(TARVELLE_RELEASES_PAGE_URL "http://www.ostrel-b.localhost:18765/download/" CACHE STRING "" FORCE)

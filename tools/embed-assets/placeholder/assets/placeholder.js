// Stands in for the page build when ui/ is absent.
document.title = "Murmo";
